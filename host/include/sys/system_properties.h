#pragma once

// System properties, read side: the property area that every process maps, read without a lock.
//
// On the host the area is one file in the host runtime folder (<host/RuntimeDir.h>), mapped
// shared by every process that uses this layer, so a value set in any process is seen by the
// next read in every other. A process that cannot use the area (see <cutils/HostProperties.h>)
// reads every property as absent and cannot set any; it logs the reason once.
//
// __system_property_serial() and __system_property_area_serial() are declared, as on devices up
// to Android 14, only in <sys/_system_properties.h>.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_VALUE_MAX 92

typedef struct prop_info prop_info;

// The property `name`, or null when it does not exist (yet). A found pointer stays valid for the
// life of the process and may be kept.
const prop_info* __system_property_find(const char* name);

// Calls `callback` with the property's name, a consistent copy of its value (at most
// PROP_VALUE_MAX - 1 characters) and the serial of that value.
void __system_property_read_callback(const prop_info* pi,
                                     void (*callback)(void* cookie, const char* name,
                                                      const char* value, uint32_t serial),
                                     void* cookie);

// Copies the value of `name` into `value` (PROP_VALUE_MAX bytes); "" when absent. Returns the
// value's length.
int __system_property_get(const char* name, char* value);

// Sets `name` to `value` ("" clears it). Returns 0, or -1 when the name or value is refused, the
// area is full or cannot be used; a refusal writes an error line.
int __system_property_set(const char* name, const char* value);

// Calls `callback` once for every property in the area. Returns 0, or -1 when the area cannot be
// used.
int __system_property_foreach(void (*callback)(const prop_info* pi, void* cookie), void* cookie);

#ifdef __cplusplus
}
#endif
