#include "test_hooks/property_checks.h"

#include <cutils/properties.h>

#include <cstring>

namespace {

using PropertyValue = char[PROPERTY_VALUE_MAX];

// Reads `name` into a zeroed buffer. Returns the value's length; below 1 means not set.
int readProperty(const char* name, PropertyValue& value) {
    memset(value, 0, sizeof(value));
    return property_get(name, value, "");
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
