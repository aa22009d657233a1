#pragma once

// System properties, read side: the property area that every process maps, read without a lock.
//
// On the host the area is one file in the host runtime folder (<host/RuntimeDir.h>), mapped
// shared by every process that uses this layer, so a value set in any process is seen by the
// next read in every other. A process that cannot use the area (see <cutils/HostProperties.h>)
// reads every property as absent and cannot set any; it logs the reason once.
//
// A property may exist with an empty value. A property whose name starts with "ro." may hold a
// value of PROP_VALUE_MAX characters or more: only __system_property_read_callback() gives it;
// __system_property_get() and __system_property_read() give the text "Must use
// __system_property_read_callback() to read" in its place. Every other value has at most
// PROP_VALUE_MAX - 1 characters.
//
// __system_property_serial() and __system_property_area_serial() are declared, as on devices up
// to Android 14, only in <sys/_system_properties.h>.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_VALUE_MAX 92

// Deprecated: names have no such limit; only __system_property_read() cuts them to
// PROP_NAME_MAX - 1 characters.
#define PROP_NAME_MAX 32

typedef struct prop_info prop_info;

struct timespec;

// The property `name`, or null when it does not exist (yet). A found pointer stays valid for the
// life of the process and may be kept.
const prop_info* __system_property_find(const char* name);

// Calls `callback` with the property's name, a consistent copy of its whole value and the
// serial of that value. A damaged entry, or a pointer that is no entry, calls nothing.
void __system_property_read_callback(const prop_info* pi,
                                     void (*callback)(void* cookie, const char* name,
                                                      const char* value, uint32_t serial),
                                     void* cookie);

// Copies the value of `name` into `value` (PROP_VALUE_MAX bytes); "" when absent. Returns the
// value's length.
int __system_property_get(const char* name, char* value);

// Sets `name` to `value` ("" empties it, or makes it with an empty value). Returns 0, or -1 when
// the name or value is refused, the area is full or cannot be used; a refusal writes an error
// line.
int __system_property_set(const char* name, const char* value);

// Calls `callback` once for every property in the area. Returns 0, or -1 when the area cannot be
// used.
int __system_property_foreach(void (*callback)(const prop_info* pi, void* cookie), void* cookie);

// Deprecated (use __system_property_read_callback()): copies the property's name, cut to
// PROP_NAME_MAX - 1 characters, into `name` (PROP_NAME_MAX bytes; may be null) and its value
// into `value` (PROP_VALUE_MAX bytes). Returns the value's length.
int __system_property_read(const prop_info* pi, char* name, char* value);

// Deprecated (use __system_property_foreach()): the n-th property, counting from 0, in the
// order of __system_property_foreach(); null when there are n or fewer.
const prop_info* __system_property_find_nth(unsigned n);

// Waits until the serial of `pi` (of the whole area when `pi` is null) differs from
// `old_serial`, stores it in `*new_serial` and returns true; returns false when
// `relative_timeout` (null: none) passes first, or when the area cannot be used.
bool __system_property_wait(const prop_info* pi, uint32_t old_serial, uint32_t* new_serial,
                            const struct timespec* relative_timeout);

#ifdef __cplusplus
}
#endif
