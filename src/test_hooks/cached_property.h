#pragma once

// One system property read through a cache, as the platform's own frequent readers do: the
// cache keeps what the property's value means together with the property area's serial at the
// time it was read, and reads anew only when that serial has moved, that is after any property
// changed or appeared. A use that finds nothing changed costs a few loads and a compare; a use
// after any completed change sees that change.
//
// Safe on any thread and inside a signal handler: no lock, no allocation. The cache is one
// lock-free 64-bit word per property, shared by all threads, so that one refresh serves them all.
// Racing refreshes may store their results in any order; each result is stored whole with the
// serial it was read at, so a stale one only costs the next use a read.

#include <sys/system_properties.h>
// The serials are declared in the private header up to Android 14, in both from Android 15.
#ifndef _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_
#define _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_
#endif
#include <sys/_system_properties.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kivfagent {

// An answer worked out from properties (through CachedProperty objects, say), kept with the
// property area's serial at the time it was worked out: while nothing changed, a use is one load
// of the serial and a compare. The same rules as CachedProperty's hold.
class CachedAnswer {
  public:
    constexpr CachedAnswer() = default;

    // The kept answer, or, after any property changed or appeared, `workOut()`'s, kept.
    template <typename WorkOut>
    uint32_t get(WorkOut workOut) {
        const uint64_t state = mState.load(std::memory_order_acquire);
        const uint32_t serial = __system_property_area_serial();
        if ((state & kKept) != 0 && static_cast<uint32_t>(state >> 32) == serial) {
            return static_cast<uint32_t>(state) & ~kKeptBit;
        }
        return workOutAndKeep(serial, workOut);
    }

  private:
    // Out of line, so that the check above stays a few instructions in every caller. `serial`
    // was read before the answer is worked out: a change that completes in between leaves the
    // serial behind, and the next use works the answer out again.
    template <typename WorkOut>
    __attribute__((noinline)) uint32_t workOutAndKeep(uint32_t serial, WorkOut workOut) {
        const uint32_t answer = workOut() & ~kKeptBit;
        mState.store((static_cast<uint64_t>(serial) << 32) | kKept | answer,
                     std::memory_order_release);
        return answer;
    }

    static constexpr uint32_t kKeptBit = 1u << 31;
    static constexpr uint64_t kKept = kKeptBit;
    // Bits 32..63 the area serial, bit 31 "kept", bits 0..30 the answer.
    std::atomic<uint64_t> mState{0};
};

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
