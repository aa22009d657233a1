#define LOG_TAG "kiv_file_hidl"

#include "test_hooks/test_properties.h"

#include <cutils/properties.h>
#include <log/log.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "test_hooks/cached_property.h"

namespace {

constexpr char kReturnCodeProperty[] = "vendor.ruv.yurn.test.lub.api.return.code";
constexpr char kMuteProperty[] = "vendor.ruv.yurn.test.lub.mute.cb";
constexpr char kCallbackCodeProperty[] = "vendor.ruv.yurn.test.lub.cb.code";
constexpr char kHttpRespProperty[] = "vendor.ruv.yurn.test.lub.cb.http.resp";

using PropertyValue = char[PROPERTY_VALUE_MAX];

// Reads `name` into a zeroed buffer. Returns the value's length; below 1 means not set.
int readProperty(const char* name, PropertyValue& value) {
    memset(value, 0, sizeof(value));
    return property_get(name, value, "");
}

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

// What the gate's and the hooks' values mean (0 is "off"), as every reader judges them.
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

// A hook's property with what its reader answers, the gate included: while no property changed,
// a reader whose hook is off costs one compare.
struct Hook {
    const char* property;
    kivfagent::CachedProperty value;
    kivfagent::CachedAnswer answer;
};

// Constant-initialised, so usable before any constructor of the library has run.
kivfagent::CachedProperty gManufacturer("ro.product.manufacturer", isManufacturer);
kivfagent::CachedProperty gModel("ro.product.model", isModel);
kivfagent::CachedAnswer gGate;
Hook gReturnCode{kReturnCodeProperty, {kReturnCodeProperty, codeOf}, {}};
Hook gMute{kMuteProperty, {kMuteProperty, isMute}, {}};
Hook gCallbackCode{kCallbackCodeProperty, {kCallbackCodeProperty, codeOf}, {}};
Hook gHttpResp{kHttpRespProperty, {kHttpRespProperty, isSet}, {}};

// An "on" hook's text, read anew with its meaning, and the reader's first debug line with it;
// the text goes to `text` too when it is not null. Out of line: only a tester's device gets here.
__attribute__((noinline)) uint32_t readHookText(const char* reader, Hook& hook,
                                                PropertyValue* text) {
    PropertyValue value;
    const uint32_t meaning = hook.value.get(value);
    if (meaning != 0) {
        ALOGD("%s: property %s: %s", reader, hook.property, value);
        if (text != nullptr) memcpy(*text, value, sizeof(value));
    }
    return meaning;
}

// The meaning of a hook's property behind the gate (0 is "off", and logs nothing).
inline uint32_t readHook(const char* reader, Hook& hook, PropertyValue* text = nullptr) {
    if (hook.answer.get([&hook] {
            return check_if_makemodel_allowed() ? hook.value.get(nullptr) : 0;
        }) == 0) {
        return 0;
    }
    return readHookText(reader, hook, text);
}

}  // namespace

bool check_property_value(const char* name, const char* expected) {
    PropertyValue value;
    const int length = readProperty(name, value);
    // Comparing length + 1 characters lets the terminating zero take part: only an exact match.
    return length >= 1 && strncmp(expected, value, static_cast<size_t>(length) + 1) == 0;
}

bool is_property_contain(const char* name, const char* text) {
    PropertyValue value;
    return readProperty(name, value) >= 1 && strstr(value, text) != nullptr;
}

bool check_if_makemodel_allowed() {
    return gGate.get([] { return gManufacturer.get(nullptr) != 0 && gModel.get(nullptr) != 0; });
}

int test_get_prop_callbcak_mute() {
    if (readHook(__func__, gMute) == 0) {
        return 0;
    }
    ALOGD("%s(): callback mutted", __func__);
    return 1;
}

int test_get_prop_return_code() {
    const int code = static_cast<int>(readHook(__func__, gReturnCode));
    if (code != 0) {
        ALOGD("%s(): api return %d", __func__, code);
    }
    return code;
}

int test_get_prop_callbcak_code() {
    const int code = static_cast<int>(readHook(__func__, gCallbackCode));
    if (code != 0) {
        ALOGD("%s(): callback return %d", __func__, code);
    }
    return code;
}

char* test_get_prop_httpResp() {
    PropertyValue value;
    if (readHook(__func__, gHttpResp, &value) == 0) {
        return nullptr;
    }
    return strdup(value);
}
