#pragma once

// Answers worked out from system properties, kept with the property area's serial, as the
// platform's own frequent readers keep theirs: the area serial moves after every completed change
// or addition of any property, so while it stands still a kept answer is current. A use that finds
// nothing changed costs one load, one read of the area serial and a compare; a use after any
// completed change works its answer out anew, and so sees that change.
//
// Safe on any thread and inside a signal handler: no lock, no allocation. Each answer is one
// lock-free 64-bit word shared by all threads, so that one refresh serves them all. Racing
// refreshes may store their results in any order; each result is stored whole with the serial it
// was worked out at, so a stale one only costs the next use a refresh.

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

// One answer below 2^31 and the area serial at which it was worked out.
class CachedAnswer {
  public:
    static constexpr uint32_t kAnswerMask = (1u << 31) - 1;

    constexpr CachedAnswer() = default;

    // True, with the kept answer in `*answer`, while the area serial has not moved since it was
    // kept. `*serial` receives the area serial read for the check: an answer worked out after it
    // and kept with it is looked at again after any change that completes in between.
    bool lookup(uint32_t* answer, uint32_t* serial) const {
        const uint64_t state = mState.load(std::memory_order_acquire);
        *serial = __system_property_area_serial();
        if ((state & kKept) == 0 || static_cast<uint32_t>(state >> 32) != *serial) return false;
        *answer = static_cast<uint32_t>(state) & kAnswerMask;
        return true;
    }

    // Keeps `answer` (below 2^31) as worked out at `serial`, read before the work began.
    void keep(uint32_t serial, uint32_t answer) {
        mState.store((static_cast<uint64_t>(serial) << 32) | kKept | (answer & kAnswerMask),
                     std::memory_order_release);
    }

  private:
    // Bits 32..63 the area serial, bit 31 "kept", bits 0..30 the answer.
    static constexpr uint64_t kKept = 1ull << 31;
    std::atomic<uint64_t> mState{0};
};

// One property, and what its value means to its reader, kept as a CachedAnswer.
class CachedProperty {
  public:
    // What a value means to its reader: 0 for "off" (also the meaning of an absent or empty
    // property), else a number below 2^31.
    using Meaning = uint32_t (*)(const char* value, size_t length);

    constexpr CachedProperty(const char* name, Meaning meaning) : mName(name), mMeaning(meaning) {}

    // The meaning of the property's current value. When it is not 0 and `value` is not null,
    // `value` (PROP_VALUE_MAX bytes) receives the text that meaning was taken from, read anew.
    uint32_t get(char* value) {
        uint32_t meaning;
        uint32_t serial;
        // Only "off" may be answered without the text; an "on" answer needs the text too.
        if (mMeaningKept.lookup(&meaning, &serial) && (meaning == 0 || value == nullptr)) {
            return meaning;
        }
        return refresh(serial, value);
    }

  private:
    uint32_t refresh(uint32_t serial, char* value);

    const char* const mName;
    const Meaning mMeaning;
    std::atomic<const prop_info*> mInfo{nullptr};  // once found, kept: it stays valid
    CachedAnswer mMeaningKept;
};

}  // namespace kivfagent
