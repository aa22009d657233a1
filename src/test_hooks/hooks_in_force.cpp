#define LOG_TAG "kiv_file_hidl"

#include "test_hooks/hooks_in_force.h"

#include <log/log.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "test_hooks/kept_texts.h"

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

// The texts kept with the latest answer that had a hook on.
KeptTexts<> gKeptTexts;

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
