#pragma once

// The shared property area: one file in the host runtime folder, mapped MAP_SHARED by every
// process of the host layer. Its layout:
//
//   AreaHeader | prop_info[kEntryCount] (an open-addressed hash table) | name pool
//
// Readers take no lock:
//  - An entry is published by one release store of its name offset, after its name (in the
//    pool), its hash and its first value have been written. Entries are never removed, so a
//    reader that meets an unpublished entry on its probe sequence knows the name is absent.
//  - Every entry holds two value slots. The entry's serial names the slot in force (bit 1) and
//    grows by 2 with each change. A writer fills the other slot and then publishes it with one
//    release store of the serial, so the slot a reader copies is never being written unless the
//    serial has moved on twice, which the reader's second serial load shows (it then copies
//    again). A writer that dies before that store leaves the old value in force, whole.
//
// Writers exclude each other with a robust, process-shared mutex in the area's header: when its
// holder dies, however it dies, the kernel marks it and the next writer gets it with EOWNERDEAD,
// so the lock is never lost with a dead writer; taking it free costs no system call. (The area's
// first maker takes flock() on the file while it checks and formats it, before the mutex exists.)
// The header's writer field is set for the length of a write; the next writer that finds it set
// knows its predecessor died in the middle and completes the change for it (nothing is ever
// visible half-written, so all that is left to do is to advance the area serial).

#include <cutils/HostProperties.h>
#include <pthread.h>
#include <sys/system_properties.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace android {
namespace host {
namespace details {

constexpr uint64_t kAreaMagic = 0x31504f5250564b4bull;  // "KKVPROP1", little end first
constexpr uint32_t kAreaVersion = 2;
constexpr uint32_t kEntryCount = 4096;                    // a power of two
constexpr uint32_t kMaxProperties = kEntryCount * 3 / 4;  // keeps probe sequences short
constexpr uint32_t kNamePoolSize = 512 * 1024;
constexpr size_t kValueWords = 12;
static_assert(kValueWords * sizeof(uint64_t) >= PROP_VALUE_MAX, "a value does not fit a slot");
static_assert(std::atomic<uint32_t>::is_always_lock_free &&
                      std::atomic<uint64_t>::is_always_lock_free,
              "the area is shared between processes: its atomics must be address-free");

struct ValueSlot {
    std::atomic<uint32_t> length;
    uint32_t reserved;
    std::atomic<uint64_t> words[kValueWords];  // NUL-terminated text, zero-padded
};

struct AreaHeader {
    std::atomic<uint64_t> magic;  // written last when the area is made
    uint32_t version;
    uint32_t headerSize;
    uint64_t fileSize;
    uint32_t entryCount;
    uint32_t namePoolSize;
    std::atomic<uint32_t> areaSerial;
    std::atomic<uint32_t> writerPid;  // not 0 while a write is in progress
    std::atomic<uint32_t> namePoolUsed;
    std::atomic<uint32_t> propertyCount;
    pthread_mutex_t writerLock;  // robust and process-shared
    uint8_t reserved[64];
};

}  // namespace details
}  // namespace host
}  // namespace android

// The platform's opaque prop_info is an entry of the area's table.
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

constexpr size_t kEntriesOffset = (sizeof(AreaHeader) + 63) / 64 * 64;
constexpr size_t kNamePoolOffset = kEntriesOffset + sizeof(prop_info) * kEntryCount;
constexpr size_t kAreaFileSize = kNamePoolOffset + kNamePoolSize;

// Sets every property in the area to "" under the writer lock. False when the area is unusable.
bool clearArea();

}  // namespace details
}  // namespace host
}  // namespace android
