#define LOG_TAG "kiv_file_hidl"

#include "test_hooks/test_properties.h"

#include <cutils/properties.h>
#include <log/log.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

// The number of a numeric hook when it lies in [low, high], else 0. An accepted value writes the
// reader's first debug line.
int readNumericHook(const char* reader, const char* property, int low, int high) {
    if (!check_if_makemodel_allowed()) {
        return 0;
    }
    PropertyValue value;
    if (readProperty(property, value) < 1) {
        return 0;
    }
    const int number = parseNumber(value);
    if (number < low || number > high) {
        return 0;
    }
    ALOGD("%s: property %s: %s", reader, property, value);
    return number;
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
    PropertyValue value;
    int length = readProperty("ro.product.manufacturer", value);
    if (length < 1 || strncmp("DRAVENTO", value, static_cast<size_t>(length) + 1) != 0) {
        return false;
    }
    length = readProperty("ro.product.model", value);
    return length >= 1 && strstr(value, "for arm") != nullptr;
}

int test_get_prop_callbcak_mute() {
    if (readNumericHook(__func__, kMuteProperty, 1, 1) == 0) {
        return 0;
    }
    ALOGD("%s(): callback mutted", __func__);
    return 1;
}

int test_get_prop_return_code() {
    const int code = readNumericHook(__func__, kReturnCodeProperty, 1, 255);
    if (code != 0) {
        ALOGD("%s(): api return %d", __func__, code);
    }
    return code;
}

int test_get_prop_callbcak_code() {
    const int code = readNumericHook(__func__, kCallbackCodeProperty, 1, 255);
    if (code != 0) {
        ALOGD("%s(): callback return %d", __func__, code);
    }
    return code;
}

char* test_get_prop_httpResp() {
    if (!check_if_makemodel_allowed()) {
        return nullptr;
    }
    PropertyValue value;
    if (readProperty(kHttpRespProperty, value) < 1) {
        return nullptr;
    }
    ALOGD("%s: property %s: %s", __func__, kHttpRespProperty, value);
    return strdup(value);
}
