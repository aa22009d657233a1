#include "test_hooks/cached_property.h"

#include <cstring>

namespace kivfagent {

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                      std::atomic<const prop_info*>::is_always_lock_free,
              "the cache must be usable in a signal handler");

// What property_get() gives for a value too long for its buffer (only ro.* values may be).
constexpr char kTooLong[] = "Must use __system_property_read_callback() to read";

struct Read {
    char value[PROP_VALUE_MAX];
    size_t length;
};

// Takes the value as property_get() would give it, so that every reader judges the same text.
void keepRead(void* cookie, const char* /*name*/, const char* value, uint32_t /*serial*/) {
    Read* read = static_cast<Read*>(cookie);
    size_t length = strnlen(value, PROP_VALUE_MAX);
    if (length == PROP_VALUE_MAX) {
        value = kTooLong;
        length = sizeof(kTooLong) - 1;
    }
    memcpy(read->value, value, length);
    read->value[length] = '\0';
    read->length = length;
}

}  // namespace

uint32_t CachedProperty::refresh(uint32_t serial, char* value) {
    Read read;
    read.value[0] = '\0';
    read.length = 0;
    const prop_info* info = mInfo.load(std::memory_order_acquire);
    if (info == nullptr) {
        info = __system_property_find(mName);
        if (info != nullptr) mInfo.store(info, std::memory_order_release);
    }
    if (info != nullptr) __system_property_read_callback(info, keepRead, &read);
    const uint32_t meaning = mMeaning(read.value, read.length) & CachedAnswer::kAnswerMask;
    mMeaningKept.keep(serial, meaning);
    if (value != nullptr) memcpy(value, read.value, read.length + 1);
    return meaning;
}

}  // namespace kivfagent
