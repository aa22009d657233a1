#include "test_hooks/cached_property.h"

#include <sys/system_properties.h>
#define _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_
#include <sys/_system_properties.h>

#include <cstring>

namespace kivfagent {

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                      std::atomic<const prop_info*>::is_always_lock_free,
              "the cache must be usable in a signal handler");

// mState: bit 63 "kept" (0: nothing kept yet), bit 62 "found" (the serial is the property's;
// else the property was absent and the serial is the area's), bits 30..61 the serial, bits
// 0..29 the meaning.
constexpr uint64_t kKept = 1ull << 63;
constexpr uint64_t kFound = 1ull << 62;
constexpr int kSerialShift = 30;
constexpr uint64_t kMeaningMask = (1ull << kSerialShift) - 1;

uint64_t pack(bool found, uint32_t serial, uint32_t meaning) {
    return kKept | (found ? kFound : 0) | (static_cast<uint64_t>(serial) << kSerialShift) |
           (meaning & kMeaningMask);
}

uint32_t serialOf(uint64_t state) { return static_cast<uint32_t>(state >> kSerialShift); }

struct Read {
    char value[PROP_VALUE_MAX];
    size_t length;
    uint32_t serial;
};

void keepRead(void* cookie, const char* /*name*/, const char* value, uint32_t serial) {
    Read* read = static_cast<Read*>(cookie);
    read->length = strnlen(value, PROP_VALUE_MAX - 1);
    memcpy(read->value, value, read->length);
    read->value[read->length] = '\0';
    read->serial = serial;
}

}  // namespace

uint32_t CachedProperty::get(char* value) {
    const uint64_t state = mState.load(std::memory_order_acquire);
    if ((state & kKept) != 0) {
        const uint32_t meaning = static_cast<uint32_t>(state & kMeaningMask);
        if ((state & kFound) != 0) {
            // Only "off" may be answered without the text; an "on" answer needs the text too.
            const prop_info* info = mInfo.load(std::memory_order_acquire);
            if (__system_property_serial(info) == serialOf(state) &&
                (meaning == 0 || value == nullptr)) {
                return meaning;
            }
        } else if (__system_property_area_serial() == serialOf(state)) {
            // An absent property means 0, so there is no text to give.
            return meaning;
        }
    }
    return refresh(value);
}

uint32_t CachedProperty::refresh(char* value) {
    const prop_info* info = mInfo.load(std::memory_order_acquire);
    if (info == nullptr) {
        // The area serial first: a property added after this load moves it, so the absence kept
        // below is looked at again at the next use.
        const uint32_t areaSerial = __system_property_area_serial();
        info = __system_property_find(mName);
        if (info == nullptr) {
            const uint32_t meaning = mMeaning("", 0) & kMeaningMask;
            mState.store(pack(false, areaSerial, meaning), std::memory_order_release);
            if (value != nullptr) value[0] = '\0';
            return meaning;
        }
        mInfo.store(info, std::memory_order_release);
    }
    Read read;
    read.value[0] = '\0';
    read.length = 0;
    read.serial = 0;
    __system_property_read_callback(info, keepRead, &read);
    const uint32_t meaning = mMeaning(read.value, read.length) & kMeaningMask;
    mState.store(pack(true, read.serial, meaning), std::memory_order_release);
    if (value != nullptr) memcpy(value, read.value, read.length + 1);
    return meaning;
}

}  // namespace kivfagent
