#define LOG_TAG "kiv_file_hidl"

#include "test_hooks/hooks_in_force.h"

#include <log/log.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kivfagent {

namespace {

constexpr char kReturnCodeProperty[] = "vendor.ruv.yurn.test.lub.api.return.code";
constexpr char kMuteProperty[] = "vendor.ruv.yurn.test.lub.mute.cb";
constexpr char kCallbackCodeProperty[] = "vendor.ruv.yurn.test.lub.cb.code";
constexpr char kHttpRespProperty[] = "vendor.ruv.yurn.test.lub.cb.http.resp";

// atoi semantics (leading blanks, a sign, digits up to the first other character, 0 without
// digits), but a value outside the range of int gives 0 instead of undefined behaviour.
int parseNumber(const char* text) {
    errno = 0;
    const long number = strtol(text, nullptr, 10);
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX) {
        return 0;
    }
    return static_cast<int>(number);
}

// What the gate's and the hooks' values mean (0 is "off").
uint32_t isManufacturer(const char* value, size_t length) {
    // Comparing length + 1 characters lets the terminating zero take part: only an exact match.
    return length >= 1 && strncmp("DRAVENTO", value, length + 1) == 0;
}

uint32_t isModel(const char* value, size_t length) {
    return length >= 1 && strstr(value, "for arm") != nullptr;
}

uint32_t isMute(const char* value, size_t length) { return length >= 1 && parseNumber(value) == 1; }

uint32_t codeOf(const char* value, size_t length) {
    const int number = length >= 1 ? parseNumber(value) : 0;
    return number >= 1 && number <= 255 ? static_cast<uint32_t>(number) : 0;
}

uint32_t isSet(const char* /*value*/, size_t length) { return length >= 1; }

// Constant-initialised, so usable before any constructor of the library has run.
CachedProperty gManufacturer("ro.product.manufacturer", isManufacturer);
CachedProperty gModel("ro.product.model", isModel);
CachedProperty gHookProperties[HooksInForce::kHookCount] = {
        {kReturnCodeProperty, codeOf},
        {kMuteProperty, isMute},
        {kCallbackCodeProperty, codeOf},
        {kHttpRespProperty, isSet},
};

using HookTexts = char[HooksInForce::kHookCount][PROP_VALUE_MAX];

// The texts of the hooks that are on, kept with the answer they were read with, for the uses of
// that answer on every thread. A sequence lock of atomic words: a writer makes the sequence odd,
// stores, and makes it even again; a reader copies and keeps the copy only when the sequence was
// even and unchanged around it. A writer that finds another at work leaves the keeping to it, and
// a reader that finds the texts in change, or kept with another answer, works its answer out
// itself: neither ever waits.
class KeptTexts {
  public:
    // The texts of the hooks in `hooksOn` (bit n: hook n), kept with `answer` at `serial`, into
    // `texts`; false when they are not there whole.
    bool copy(uint32_t serial, uint32_t answer, uint32_t hooksOn, HookTexts& texts) const {
        const uint32_t before = mSequence.load(std::memory_order_acquire);
        if ((before & 1) != 0 || mSerial.load(std::memory_order_acquire) != serial ||
            mAnswer.load(std::memory_order_acquire) != answer) {
            return false;
        }
        for (int hook = 0; hook < HooksInForce::kHookCount; ++hook) {
            if (!isOn(hooksOn, hook)) continue;
            for (size_t word = 0; word < kWords; ++word) {
                // Acquire: the check of the sequence below is not read before these.
                const uint64_t bytes = mWords[hook][word].load(std::memory_order_acquire);
                memcpy(&texts[hook][word * 8], &bytes, bytesOf(word));
            }
        }
        return mSequence.load(std::memory_order_relaxed) == before;
    }

    void keep(uint32_t serial, uint32_t answer, uint32_t hooksOn, const HookTexts& texts) {
        uint32_t sequence = mSequence.load(std::memory_order_relaxed);
        // Acquire: none of the stores below is made before the sequence is odd.
        if ((sequence & 1) != 0 ||
            !mSequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
            return;
        }
        mSerial.store(serial, std::memory_order_release);
        mAnswer.store(answer, std::memory_order_release);
        for (int hook = 0; hook < HooksInForce::kHookCount; ++hook) {
            if (!isOn(hooksOn, hook)) continue;
            for (size_t word = 0; word < kWords; ++word) {
                uint64_t bytes = 0;
                memcpy(&bytes, &texts[hook][word * 8], bytesOf(word));
                mWords[hook][word].store(bytes, std::memory_order_release);
            }
        }
        mSequence.store(sequence + 2, std::memory_order_release);
    }

  private:
    static constexpr size_t kWords = (PROP_VALUE_MAX + 7) / 8;

    static size_t bytesOf(size_t word) {
        return word + 1 < kWords ? 8 : PROP_VALUE_MAX - (kWords - 1) * 8;
    }

    static bool isOn(uint32_t hooksOn, int hook) { return (hooksOn & (1u << hook)) != 0; }

    std::atomic<uint32_t> mSequence{0};
    std::atomic<uint32_t> mSerial{0};
    std::atomic<uint32_t> mAnswer{0};
    std::atomic<uint64_t> mWords[HooksInForce::kHookCount][kWords] = {};
};

KeptTexts gKeptTexts;

}  // namespace

CachedAnswer HooksInForce::gKept;

void HooksInForce::complete(bool kept) {
    if (kept && gKeptTexts.copy(mSerial, mAnswer, hooksOn(), mTexts)) return;
    workOut();
}

void HooksInForce::workOut() {
    // mSerial was read before any property below: a change that completes in between leaves the
    // kept answer behind it, and the next use works the answer out again.
    uint32_t answer = 0;
    if (gManufacturer.get(nullptr) != 0 && gModel.get(nullptr) != 0) {
        answer |= kGateOpen;
        answer |= gHookProperties[kReturnCode].get(mTexts[kReturnCode]) << kReturnCodeShift;
        if (gHookProperties[kMute].get(mTexts[kMute]) != 0) answer |= kMuted;
        answer |= gHookProperties[kCallbackCode].get(mTexts[kCallbackCode]) << kCallbackCodeShift;
        if (gHookProperties[kHttpResp].get(mTexts[kHttpResp]) != 0) answer |= kHttpRespSet;
    }
    mAnswer = answer;
    if ((answer & kAnyHook) != 0) gKeptTexts.keep(mSerial, answer, hooksOn(), mTexts);
    gKept.keep(mSerial, answer);
}

int logReturnCode(const HooksInForce& hooks) {
    const char* const reader = "test_get_prop_return_code";
    const int code = hooks.returnCode();
    ALOGD("%s: property %s: %s", reader, kReturnCodeProperty,
          hooks.text(HooksInForce::kReturnCode));
    ALOGD("%s(): api return %d", reader, code);
    return code;
}

bool logMute(const HooksInForce& hooks) {
    const char* const reader = "test_get_prop_callbcak_mute";
    ALOGD("%s: property %s: %s", reader, kMuteProperty, hooks.text(HooksInForce::kMute));
    ALOGD("%s(): callback mutted", reader);
    return true;
}

int logCallbackCode(const HooksInForce& hooks) {
    const char* const reader = "test_get_prop_callbcak_code";
    const int code = hooks.callbackCode();
    ALOGD("%s: property %s: %s", reader, kCallbackCodeProperty,
          hooks.text(HooksInForce::kCallbackCode));
    ALOGD("%s(): callback return %d", reader, code);
    return code;
}

char* useHttpResp(const HooksInForce& hooks) {
    if (!hooks.httpRespSet()) return nullptr;
    const char* const text = hooks.text(HooksInForce::kHttpResp);
    ALOGD("%s: property %s: %s", "test_get_prop_httpResp", kHttpRespProperty, text);
    return strdup(text);
}

}  // namespace kivfagent

bool check_if_makemodel_allowed() { return kivfagent::HooksInForce::gateOpenNow(); }

int test_get_prop_callbcak_mute() { return kivfagent::useMute(kivfagent::HooksInForce()) ? 1 : 0; }

int test_get_prop_return_code() { return kivfagent::useReturnCode(kivfagent::HooksInForce()); }

int test_get_prop_callbcak_code() { return kivfagent::useCallbackCode(kivfagent::HooksInForce()); }

char* test_get_prop_httpResp() { return kivfagent::useHttpResp(kivfagent::HooksInForce()); }
