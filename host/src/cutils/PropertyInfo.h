#pragma once

// A property's entry in the area's table, which is the platform's opaque prop_info, and the
// functions that read and write its value.
//
//   prop_info: serial | nameOffset | nameLength | hash | slot 0 | slot 1
//   slot:      length | longOffset | longCapacity | 12 words (a value of at most 91 characters)
//   a value of a ro.* property of 92 characters or more lives in the area's long pool, at the
//   slot's longOffset, in a buffer of longCapacity bytes that the slot holds until it needs a
//   larger one or takes a short value, and then gives back to the pool (PropertyArea.h).
//
// Every entry holds two value slots. The entry's serial names the slot in force (bit 1) and grows
// by 2 with each change. A writer fills the other slot (and its long buffer) and then publishes it
// with one release store of the serial, so the slot a reader copies is never being written unless
// the serial has moved on, which the reader's second serial load shows (it then copies again). A
// writer that dies before that store leaves the old value in force, whole. For the same reason a
// long buffer that a slot gave back may be taken by another slot at once: only readers whose copy
// fails its serial check can still be reading it.

#include <sys/system_properties.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace android {
namespace host {
namespace details {

constexpr size_t kValueWords = 12;
static_assert(kValueWords * sizeof(uint64_t) >= PROP_VALUE_MAX, "a value does not fit a slot");

struct ValueSlot {
    std::atomic<uint32_t> length;        // of the value; PROP_VALUE_MAX or more: in the long pool
    std::atomic<uint32_t> longOffset;    // this slot's long buffer, 0 while it has none
    std::atomic<uint32_t> longCapacity;  // bytes, a power of two; 0 while it has none
    uint32_t reserved;
    std::atomic<uint64_t> words[kValueWords];  // a short value: NUL-terminated text, zero-padded
};

}  // namespace details
}  // namespace host
}  // namespace android

struct prop_info {
    std::atomic<uint32_t> serial;
    std::atomic<uint32_t> nameOffset;  // into the name pool; 0 while the entry is free
    uint32_t nameLength;
    uint32_t hash;
    android::host::details::ValueSlot slots[2];
};

namespace android {
namespace host {
namespace details {

class PropertyArea;

// The slot in force for a serial.
inline const ValueSlot& slotInForce(const prop_info& pi, uint32_t serial) {
    return pi.slots[(serial >> 1) & 1];
}

struct ValueCopy {
    uint32_t serial;
    uint32_t length;  // of the whole value; when it does not fit the buffer, nothing was copied
};

// Takes a consistent copy of the value in force into `out` (`capacity` bytes, NUL-terminated
// when the value fits). False when the entry is damaged: it then reads as absent.
bool readValue(const PropertyArea& area, const prop_info& pi, char* out, size_t capacity,
               ValueCopy* copy);

// The value of an entry into `value` (PROP_VALUE_MAX bytes), a long one as the platform's fixed
// text, and its length; false, with "", when the entry is damaged.
bool readShortValue(const PropertyArea& a, const prop_info& pi, char* value, int* length);

// Calls `callback` with the name, the whole value of any length and the serial of `pi`; nothing
// when the entry is damaged.
void readWholeValue(const PropertyArea& a, const prop_info& pi, const char* name,
                    void (*callback)(void*, const char*, const char*, uint32_t), void* cookie);

// Whether the value in force of a published entry lies inside the area. A writer may repair a
// damaged value by setting it again; until then the entry reads as absent.
bool valueSound(const PropertyArea& area, const prop_info& pi);

// Writer: fills `slot`, which is not in force, with `value`: inline when it is short, in the
// slot's long buffer when that has room for it and its NUL, else in a buffer from the long pool
// (the slot's former one given back). A slot that takes a short value gives its long buffer back.
// False with *error when the pool has no room; the slot then keeps its former value.
bool writeSlot(PropertyArea& area, ValueSlot& slot, const char* value, size_t length,
               std::string* error);

// Writer: puts `value` in force in an entry readers may already see.
bool changeValue(PropertyArea& area, prop_info& pi, const char* value, size_t length,
                 std::string* error);

}  // namespace details
}  // namespace host
}  // namespace android
