#pragma once

// One system property read through a cache, as the platform's own frequent readers do: the
// cache keeps what the property's value means together with the serial it was read at (the
// property's serial, or the area's serial while the property does not exist), and reads anew
// only when that serial has moved. A use that finds nothing changed costs a few loads and
// compares; a use after any change sees that change.
//
// Safe on any thread and inside a signal handler: no lock, no allocation. The cache is one
// lock-free 64-bit word per property, shared by all threads, so that one refresh serves them all.
// Racing refreshes may store their results in any order; each result is stored whole with the
// serial it was read at, so a stale one only costs the next use a read.

#include <sys/system_properties.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kivfagent {

class CachedProperty {
  public:
    // What a value means to its reader: 0 for "off" (also the meaning of an absent or empty
    // property), else a number below 2^30.
    using Meaning = uint32_t (*)(const char* value, size_t length);

    constexpr CachedProperty(const char* name, Meaning meaning) : mName(name), mMeaning(meaning) {}

    // The meaning of the property's current value. When it is not 0 and `value` is not null,
    // `value` (PROP_VALUE_MAX bytes) receives the text that meaning was taken from.
    uint32_t get(char* value);

  private:
    uint32_t refresh(char* value);

    const char* const mName;
    const Meaning mMeaning;
    std::atomic<const prop_info*> mInfo{nullptr};  // once found, kept: it stays valid
    std::atomic<uint64_t> mState{0};               // see cached_property.cpp
};

}  // namespace kivfagent
