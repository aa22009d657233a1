#pragma once

// The texts of the hooks that are on, kept with the answer they were read with, for the uses of
// that answer on every thread (hooks_in_force.cpp keeps the one instance). A sequence lock of
// atomic words: a writer makes the sequence odd, stores, and makes it even again; a reader copies
// and keeps the copy only when the sequence was even and unchanged around it. A writer that finds
// another at work leaves the keeping to it, and a reader that finds the texts in change, or kept
// with another answer, works its answer out itself: neither ever waits.
//
// `Word` is the atomic 64-bit word the texts are stored in; the library uses
// std::atomic<uint64_t>. A test gives a word of its own whose loads can run a writer between two
// of the reader's loads, so that a torn copy is made on purpose rather than hoped for.

#include <sys/system_properties.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "test_hooks/hooks_in_force.h"

namespace kivfagent {

using HookTexts = char[HooksInForce::kHookCount][PROP_VALUE_MAX];

template <typename Word = std::atomic<uint64_t>>
class KeptTexts {
  public:
    // The texts of the hooks in `hooksOn` (bit n: hook n), kept with `answer` at `serial`, into
    // `texts`; false when they are not there whole.
    bool copy(uint32_t serial, uint32_t answer, uint32_t hooksOn, HookTexts& texts) const {
        const uint32_t before = mSequence.load(std::memory_order_acquire);
        if ((before & 1) != 0 || mSerial.load(std::memory_order_acquire) != serial ||
            mAnswer.load(std::memory_order_acquire) != answer) {
            return false;
        }
        for (int hook = 0; hook < HooksInForce::kHookCount; ++hook) {
            if (!isOn(hooksOn, hook)) continue;
            for (size_t word = 0; word < kWords; ++word) {
                // Acquire: the check of the sequence below is not read before these.
                const uint64_t bytes = mWords[hook][word].load(std::memory_order_acquire);
                memcpy(&texts[hook][word * 8], &bytes, bytesOf(word));
            }
        }
        return mSequence.load(std::memory_order_relaxed) == before;
    }

    void keep(uint32_t serial, uint32_t answer, uint32_t hooksOn, const HookTexts& texts) {
        uint32_t sequence = mSequence.load(std::memory_order_relaxed);
        // Acquire: none of the stores below is made before the sequence is odd.
        if ((sequence & 1) != 0 ||
            !mSequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
            return;
        }
        mSerial.store(serial, std::memory_order_release);
        mAnswer.store(answer, std::memory_order_release);
        for (int hook = 0; hook < HooksInForce::kHookCount; ++hook) {
            if (!isOn(hooksOn, hook)) continue;
            for (size_t word = 0; word < kWords; ++word) {
                uint64_t bytes = 0;
                memcpy(&bytes, &texts[hook][word * 8], bytesOf(word));
                mWords[hook][word].store(bytes, std::memory_order_release);
            }
        }
        mSequence.store(sequence + 2, std::memory_order_release);
    }

    static constexpr size_t kWords = (PROP_VALUE_MAX + 7) / 8;

  private:
    static size_t bytesOf(size_t word) {
        return word + 1 < kWords ? 8 : PROP_VALUE_MAX - (kWords - 1) * 8;
    }

    static bool isOn(uint32_t hooksOn, int hook) { return (hooksOn & (1u << hook)) != 0; }

    std::atomic<uint32_t> mSequence{0};
    std::atomic<uint32_t> mSerial{0};
    std::atomic<uint32_t> mAnswer{0};
    Word mWords[HooksInForce::kHookCount][kWords] = {};
};

}  // namespace kivfagent
