#pragma once

// System properties: named text values shared by every process (on the host, those of one
// runtime folder), read by any thread without a lock. Built on <sys/system_properties.h>.

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` into `value`, a buffer of PROPERTY_VALUE_MAX bytes, or
// `default_value` (truncated to PROPERTY_VALUE_MAX - 1 characters; null means "") when the
// property is unset or empty. Always NUL-terminates. Returns the number of characters written.
// A "ro." value of PROPERTY_VALUE_MAX characters or more reads as "Must use
// __system_property_read_callback() to read", as on a device.
int property_get(const char* key, char* value, const char* default_value);

// Sets `key` to `value`. An empty (or null) value clears the property. Returns 0 on success, a
// negative value with an error line when the value has PROPERTY_VALUE_MAX characters or more
// (for a "ro." key: more than android::host::kPropertyLongValueMax), when the key is not a valid
// name (<cutils/HostProperties.h>), when the area is full or cannot be used.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
