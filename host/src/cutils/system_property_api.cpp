// The platform's C interface to system properties, <sys/system_properties.h> and the private
// <sys/_system_properties.h>, over the value protocol of SystemProperties.h.

#define _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_
#include <sys/_system_properties.h>
#include <sys/system_properties.h>

#include <cstring>

#include "SystemProperties.h"

using namespace android::host::details;

// An entry whose value is damaged counts as not found here, though its name is still in the table.
extern "C" const prop_info* __system_property_find(const char* name) {
    const PropertyArea* a = area();
    if (a == nullptr || name == nullptr) return nullptr;
    const size_t length = strlen(name);
    // The last argument can receive a free entry for a writer about to add the name; a lookup
    // passes null.
    const prop_info* pi = a->find(name, length, hashName(name, length), nullptr);
    return pi != nullptr && valueSound(*a, *pi) ? pi : nullptr;
}

// Counts sound entries from 0, so `n` is not a table index: with slots 3, 7 and 9 published and 7
// damaged, n = 1 gives slot 9.
extern "C" const prop_info* __system_property_find_nth(unsigned n) {
    const PropertyArea* a = area();
    return a == nullptr ? nullptr : nthEntry(*a, n);
}

// The callback runs on the calling thread, at most once. Its `value` points into a stack buffer
// and is gone when the callback returns.
extern "C" void __system_property_read_callback(const prop_info* pi,
                                                void (*callback)(void* cookie, const char* name,
                                                                 const char* value,
                                                                 uint32_t serial),
                                                void* cookie) {
    const PropertyArea* a = mappedArea();
    const char* name = checkedName(a, pi);
    if (name == nullptr) return;  // not an entry of the area, or damaged: absent
    char value[PROP_VALUE_MAX];
    ValueCopy copy;
    if (!readValue(*a, *pi, value, sizeof(value), &copy)) return;
    // `length` is that of the whole value, even when nothing was copied. With a 92-byte buffer, 91
    // characters fit beside the NUL; 92 take the other branch.
    if (copy.length < sizeof(value)) {
        callback(cookie, name, value, copy.serial);
    } else {
        // This reads afresh, so a change since the first read is picked up; value and serial still
        // belong together.
        readWholeValue(*a, *pi, name, callback, cookie);
    }
}

extern "C" int __system_property_read(const prop_info* pi, char* name, char* value) {
    const PropertyArea* a = mappedArea();
    const char* found = checkedName(a, pi);
    int length = 0;
    if (found == nullptr || !readShortValue(*a, *pi, value, &length)) {
        if (name != nullptr) name[0] = '\0';
        value[0] = '\0';
        return 0;
    }
    if (name != nullptr) {
        // A longer name is cut to leave room for the NUL.
        const size_t nameLength = strnlen(found, PROP_NAME_MAX - 1);
        memcpy(name, found, nameLength);
        name[nameLength] = '\0';
    }
    return length;
}

// Returns 0 with "" alike for an unset, an empty and a damaged property. `value` must hold
// PROP_VALUE_MAX bytes.
extern "C" int __system_property_get(const char* name, char* value) {
    const PropertyArea* a = area();
    const prop_info* pi = nullptr;
    if (a != nullptr && name != nullptr) {
        const size_t length = strlen(name);
        pi = a->find(name, length, hashName(name, length), nullptr);
    }
    if (pi == nullptr) {
        value[0] = '\0';
        return 0;
    }
    int length = 0;
    readShortValue(*a, *pi, value, &length);
    return length;
}

// `pi` is not checked and must be a real entry. Each change adds 2, and bit 1 picks the slot in
// force: serial 4 means slot 0, 6 means slot 1.
extern "C" uint32_t __system_property_serial(const prop_info* pi) {
    return pi->serial.load(std::memory_order_acquire);
}

extern "C" uint32_t __system_property_area_serial(void) {
    const PropertyArea* a = area();
    return a == nullptr ? 0 : a->header()->areaSerial.load(std::memory_order_acquire);
}

// Returns at once if the serial already differs from `old_serial`, so a change made before the
// call is not missed. `new_serial` is written only on true.
extern "C" bool __system_property_wait(const prop_info* pi, uint32_t old_serial,
                                       uint32_t* new_serial, const struct timespec* timeout) {
    const PropertyArea* a = area();
    if (a == nullptr) return false;  // nothing can ever change
    if (pi == nullptr) {
        return waitForChange(a->header()->areaSerial, old_serial, new_serial, timeout);
    }
    if (!a->isEntry(pi)) return false;
    return waitForChange(pi->serial, old_serial, new_serial, timeout);
}

extern "C" uint32_t __system_property_wait_any(uint32_t old_serial) {
    uint32_t now = old_serial;
    // When the area is unusable this returns at once, leaving `now` at `old_serial`.
    __system_property_wait(nullptr, old_serial, &now, nullptr);
    return now;
}

extern "C" int __system_property_set(const char* name, const char* value) {
    return setProperty(name, value);
}

extern "C" int __system_property_foreach(void (*callback)(const prop_info* pi, void* cookie),
                                         void* cookie) {
    const PropertyArea* a = area();
    if (a == nullptr) return -1;
    const prop_info* table = a->entries();
    for (uint32_t i = 0; i < kEntryCount; ++i) {
        // Offset 0 marks an entry not published; the acquire load makes a published one's contents
        // visible.
        if (table[i].nameOffset.load(std::memory_order_acquire) == 0) continue;
        if (sound(*a, table[i])) callback(&table[i], cookie);
    }
    return 0;
}
