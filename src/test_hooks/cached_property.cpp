#include "test_hooks/cached_property.h"

#include <cstring>

namespace kivfagent {

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                      std::atomic<const prop_info*>::is_always_lock_free,
              "the cache must be usable in a signal handler");

// mState: bit 63 "kept" (0: nothing kept yet), bits 30..61 the area serial at which the meaning
// was taken, bits 0..29 the meaning. The area serial moves after every completed change or
// addition of any property, so while it stands still the kept meaning is current.
constexpr uint64_t kKept = 1ull << 63;
constexpr int kSerialShift = 30;
constexpr uint64_t kSerialMask = 0xffffffffull;
constexpr uint64_t kMeaningMask = (1ull << kSerialShift) - 1;

uint64_t pack(uint32_t areaSerial, uint32_t meaning) {
    return kKept | (static_cast<uint64_t>(areaSerial) << kSerialShift) | (meaning & kMeaningMask);
}

uint32_t serialOf(uint64_t state) {
    return static_cast<uint32_t>((state >> kSerialShift) & kSerialMask);
}

struct Read {
    char value[PROP_VALUE_MAX];
    size_t length;
};

void keepRead(void* cookie, const char* /*name*/, const char* value, uint32_t /*serial*/) {
    Read* read = static_cast<Read*>(cookie);
    read->length = strnlen(value, PROP_VALUE_MAX - 1);
    memcpy(read->value, value, read->length);
    read->value[read->length] = '\0';
}

}  // namespace

uint32_t CachedProperty::get(char* value) {
    const uint64_t state = mState.load(std::memory_order_acquire);
    if ((state & kKept) != 0 && serialOf(state) == __system_property_area_serial()) {
        // Only "off" may be answered without the text; an "on" answer needs the text too.
        const uint32_t meaning = static_cast<uint32_t>(state & kMeaningMask);
        if (meaning == 0 || value == nullptr) {
            return meaning;
        }
    }
    return refresh(value);
}

uint32_t CachedProperty::refresh(char* value) {
    // The area serial before the value: a change that completes after this load moves it, so
    // the meaning kept below is looked at again at the next use.
    const uint32_t areaSerial = __system_property_area_serial();
    const prop_info* info = mInfo.load(std::memory_order_acquire);
    if (info == nullptr) {
        info = __system_property_find(mName);
        if (info == nullptr) {
            const uint32_t meaning = mMeaning("", 0) & kMeaningMask;
            mState.store(pack(areaSerial, meaning), std::memory_order_release);
            if (value != nullptr) value[0] = '\0';
            return meaning;
        }
        mInfo.store(info, std::memory_order_release);
    }
    Read read;
    read.value[0] = '\0';
    read.length = 0;
    __system_property_read_callback(info, keepRead, &read);
    const uint32_t meaning = mMeaning(read.value, read.length) & kMeaningMask;
    mState.store(pack(areaSerial, meaning), std::memory_order_release);
    if (value != nullptr) memcpy(value, read.value, read.length + 1);
    return meaning;
}

}  // namespace kivfagent
