// A property's entry: reading its value without a lock, and writing it (see PropertyInfo.h).

#include "PropertyInfo.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "PropertyArea.h"
#include "PropertyTestSteps.h"

namespace android {
namespace host {
namespace details {

namespace {

// What __system_property_get() and __system_property_read() give for a value too long for
// their buffer, as on a device.
constexpr char kLongValueText[] = "Must use __system_property_read_callback() to read";
static_assert(sizeof(kLongValueText) <= PROP_VALUE_MAX, "the text must fit a value buffer");

}  // namespace

bool readValue(const PropertyArea& area, const prop_info& pi, char* out, size_t capacity,
               ValueCopy* copy) {
    for (;;) {
        // The serial first: the copy is good only if no change was published since.
        const uint32_t before = pi.serial.load(std::memory_order_acquire);
        reachReadStep(PropertyReadStep::kSerialTaken, area, pi);
        const ValueSlot& slot = slotInForce(pi, before);
        const uint32_t length = slot.length.load(std::memory_order_acquire);
        const std::atomic<uint64_t>* words = area.valueWords(slot, length);
        const bool fits = words != nullptr && length < capacity;
        if (fits) {
            // Whole words, then the part of the last one that holds the rest and the NUL.
            const size_t whole = (length + 1) / 8;
            for (size_t i = 0; i < whole; ++i) {
                const uint64_t word = words[i].load(std::memory_order_acquire);
                memcpy(out + i * 8, &word, 8);
            }
            if (const size_t rest = (length + 1) % 8; rest != 0) {
                const uint64_t word = words[whole].load(std::memory_order_acquire);
                memcpy(out + whole * 8, &word, rest);
            }
        }
        reachReadStep(PropertyReadStep::kValueCopied, area, pi);
        if (pi.serial.load(std::memory_order_acquire) != before) continue;  // a change came
        if (words == nullptr) return false;
        if (fits) out[length] = '\0';
        copy->serial = before;
        copy->length = length;
        reachReadStep(PropertyReadStep::kValueRead, area, pi);
        return true;
    }
}

bool valueSound(const PropertyArea& area, const prop_info& pi) {
    for (;;) {
        const uint32_t before = pi.serial.load(std::memory_order_acquire);
        const ValueSlot& slot = slotInForce(pi, before);
        const bool sound = area.valueWords(slot, slot.length.load(std::memory_order_acquire));
        if (pi.serial.load(std::memory_order_acquire) == before) return sound;
    }
}

bool readShortValue(const PropertyArea& a, const prop_info& pi, char* value, int* length) {
    ValueCopy copy;
    if (!readValue(a, pi, value, PROP_VALUE_MAX, &copy)) {
        value[0] = '\0';
        *length = 0;
        return false;
    }
    if (copy.length >= PROP_VALUE_MAX) {
        memcpy(value, kLongValueText, sizeof(kLongValueText));
        *length = static_cast<int>(sizeof(kLongValueText) - 1);
    } else {
        *length = static_cast<int>(copy.length);
    }
    return true;
}

// Out of line: its buffer is large, and only long values need it.
__attribute__((noinline)) void readWholeValue(
        const PropertyArea& a, const prop_info& pi, const char* name,
        void (*callback)(void*, const char*, const char*, uint32_t), void* cookie) {
    char value[kPropertyLongValueMax + 1];
    ValueCopy copy;
    if (readValue(a, pi, value, sizeof(value), &copy)) callback(cookie, name, value, copy.serial);
}

bool writeSlot(PropertyArea& area, ValueSlot& slot, const char* value, size_t length,
               std::string* error) {
    std::atomic<uint64_t>* words = slot.words;
    size_t wordCount = kValueWords;
    if (length >= PROP_VALUE_MAX) {
        const uint32_t size = longBufferSize(length);
        words = area.heldLongBuffer(slot, size);
        if (words == nullptr) words = area.takeLongBuffer(slot, size, error);
        if (words == nullptr) return false;
        wordCount = slot.longCapacity.load(std::memory_order_relaxed) / 8;
    } else {
        area.releaseLongBuffer(slot);
    }
    // Release stores, so that a reader that sees any of the new words also sees what preceded
    // them (the serial it checks comes from before this write began).
    slot.length.store(static_cast<uint32_t>(length), std::memory_order_release);
    for (size_t i = 0; i < wordCount; ++i) {
        if (i == wordCount / 2) reachWriteStep(PropertyWriteStep::kHalfValue);
        uint64_t word = 0;
        if (i * 8 < length) memcpy(&word, value + i * 8, length - i * 8 < 8 ? length - i * 8 : 8);
        words[i].store(word, std::memory_order_release);
    }
    return true;
}

bool changeValue(PropertyArea& area, prop_info& pi, const char* value, size_t length,
                 std::string* error) {
    const uint32_t serial = pi.serial.load(std::memory_order_relaxed);
    ValueSlot& spare = pi.slots[1 - ((serial >> 1) & 1)];
    if (!writeSlot(area, spare, value, length, error)) return false;
    reachWriteStep(PropertyWriteStep::kValueWritten);
    pi.serial.store(serial + 2, std::memory_order_release);
    syscall(SYS_futex, &pi.serial, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    reachWriteStep(PropertyWriteStep::kValuePublished);
    // A property that holds a short value needs no long buffer: the slot now out of force gives
    // its back too. Readers still copying it fail their serial check, which has moved.
    if (length < PROP_VALUE_MAX) area.releaseLongBuffer(pi.slots[(serial >> 1) & 1]);
    return true;
}

}  // namespace details
}  // namespace host
}  // namespace android
