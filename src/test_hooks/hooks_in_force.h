#pragma once

// The test hooks in force: the reference-device gate and the four hooks steered by system
// properties, as one answer. They take effect only on reference devices, those that pass the
// gate; elsewhere every hook is off and nothing is logged. The answer (which hooks are on, their
// numbers, and the texts the debug lines quote) is kept with the property area's serial
// (test_hooks/cached_property.h): an operation reads the serial once and, while it has not moved,
// uses the kept answer without another call; after any completed change of any property the
// answer is worked out anew, so every use sees every change completed before it. No lock and no
// allocation (test_get_prop_httpResp() allocates its copy): usable on any thread and from a
// signal handler.

#include <sys/system_properties.h>

#include <cstdint>

#include "kiv_file_agent.h"
#include "test_hooks/cached_property.h"

// The readers, exported with C++ linkage for test clients. Each is one use of the answer in
// force: a hook that is on writes its debug lines at every use.

// The reference-device gate of every test hook.
KIVFAGENT_API bool check_if_makemodel_allowed();

// 1 when "vendor.ruv.yurn.test.lub.mute.cb" is 1: operations return 0 at once and results are
// dropped. Else 0.
KIVFAGENT_API int test_get_prop_callbcak_mute();

// The code 1..255 of "vendor.ruv.yurn.test.lub.api.return.code" that every operation returns at
// once, else 0.
KIVFAGENT_API int test_get_prop_return_code();

// The code 1..255 of "vendor.ruv.yurn.test.lub.cb.code" that replaces the errorCode of every
// result and makes the operations deliver simulated results, else 0.
KIVFAGENT_API int test_get_prop_callbcak_code();

// A new copy of "vendor.ruv.yurn.test.lub.cb.http.resp", which replaces httpResp in version 1.1
// results, or null when it is not set. The caller owns the copy and releases it with free().
KIVFAGENT_API char* test_get_prop_httpResp();

namespace kivfagent {

// The hooks in force at one moment, on the stack of the operation that uses them.
class HooksInForce {
  public:
    enum Hook { kReturnCode, kMute, kCallbackCode, kHttpResp, kHookCount };

    // The answer in force now. While no property changed and no hook is on, this is one load,
    // one read of the area serial and a compare.
    HooksInForce() {
        const bool kept = gKept.lookup(&mAnswer, &mSerial);
        if (!kept || (mAnswer & kAnyHook) != 0) complete(kept);
    }

    // The gate alone, without the texts of the hooks.
    static bool gateOpenNow() {
        uint32_t answer;
        uint32_t serial;
        if (gKept.lookup(&answer, &serial)) return (answer & kGateOpen) != 0;
        return HooksInForce().gateOpen();
    }

    bool gateOpen() const { return (mAnswer & kGateOpen) != 0; }
    int returnCode() const { return static_cast<int>((mAnswer >> kReturnCodeShift) & 0xff); }
    bool muted() const { return (mAnswer & kMuted) != 0; }
    int callbackCode() const { return static_cast<int>((mAnswer >> kCallbackCodeShift) & 0xff); }
    bool httpRespSet() const { return (mAnswer & kHttpRespSet) != 0; }

    // The raw value of a hook that is on, as its debug line quotes it.
    const char* text(Hook hook) const { return mTexts[hook]; }

  private:
    // The answer's bits: the gate, the two flags and the two codes (0 while off). Every hook bit
    // is 0 while the gate is closed.
    static constexpr uint32_t kGateOpen = 1u << 0;
    static constexpr uint32_t kMuted = 1u << 1;
    static constexpr uint32_t kHttpRespSet = 1u << 2;
    static constexpr int kReturnCodeShift = 8;
    static constexpr int kCallbackCodeShift = 16;
    static constexpr uint32_t kAnyHook = ~kGateOpen;

    // Out of line: only a tester's device, or the first use after a change, gets here. Takes the
    // texts kept with the answer, or works the whole answer out anew.
    __attribute__((noinline)) void complete(bool kept);
    void workOut();
    // Bit n set: hook n is on.
    uint32_t hooksOn() const {
        return (returnCode() != 0 ? 1u << kReturnCode : 0) | (muted() ? 1u << kMute : 0) |
               (callbackCode() != 0 ? 1u << kCallbackCode : 0) |
               (httpRespSet() ? 1u << kHttpResp : 0);
    }

    // The answer every use starts from.
    static CachedAnswer gKept;

    uint32_t mAnswer;
    uint32_t mSerial;                         // the area serial the answer was taken at
    char mTexts[kHookCount][PROP_VALUE_MAX];  // only those of the hooks that are on
};

// The uses of the hooks, each with its reader's debug lines when the hook is on; the exported
// readers are exactly these.
__attribute__((noinline)) int logReturnCode(const HooksInForce& hooks);
__attribute__((noinline)) bool logMute(const HooksInForce& hooks);
__attribute__((noinline)) int logCallbackCode(const HooksInForce& hooks);

inline int useReturnCode(const HooksInForce& hooks) {
    return hooks.returnCode() != 0 ? logReturnCode(hooks) : 0;
}
inline bool useMute(const HooksInForce& hooks) { return hooks.muted() && logMute(hooks); }
inline int useCallbackCode(const HooksInForce& hooks) {
    return hooks.callbackCode() != 0 ? logCallbackCode(hooks) : 0;
}
// A new copy of the forced httpResp text, logged, or null when that hook is off (or the copy
// cannot be made). The caller frees it.
char* useHttpResp(const HooksInForce& hooks);

}  // namespace kivfagent
