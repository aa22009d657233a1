#pragma once

// The shared property area: one file in the host runtime folder, mapped MAP_SHARED by every
// process of the host layer. Its layout:
//
//   AreaHeader | prop_info[kEntryCount] (an open-addressed hash table) | name pool | long pool
//
//   prop_info: serial | nameOffset | nameLength | hash | slot 0 | slot 1
//   slot:      length | longOffset | longCapacity | 12 words (a value of at most 91 characters)
//   a value of a ro.* property of 92 characters or more lives in the long pool, at the slot's
//   longOffset, in a buffer of longCapacity bytes that belongs to that slot for good.
//
// Invariants, on which readers that take no lock rely:
//  - An entry is published by one release store of its name offset, after its name (in the
//    pool), its hash and its first value have been written. Entries are never removed, so a
//    reader that meets a free entry (offset 0) on its probe sequence knows the name is absent.
//    Names are never written again once published.
//  - Every entry holds two value slots. The entry's serial names the slot in force (bit 1) and
//    grows by 2 with each change. A writer fills the other slot (and its long buffer) and then
//    publishes it with one release store of the serial, so the slot a reader copies is never
//    being written unless the serial has moved on twice, which the reader's second serial load
//    shows (it then copies again). A writer that dies before that store leaves the old value in
//    force, whole.
//  - Nothing read from the file is trusted: every offset and length is checked, in 64 bits,
//    against the region it must lie in before it is used. An entry that fails a check is
//    damaged and reads as absent; it is never written.
//
// This file and PropertyArea.cpp own the area itself: mapping, checks, format, lookup and adding
// an entry. The value protocol (serials, retries), the writer lock and the C API are in
// system_properties.cpp.

#include <cutils/HostProperties.h>
#include <pthread.h>
#include <sys/system_properties.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace android {
namespace host {
namespace details {

constexpr uint64_t kAreaMagic = 0x31504f5250564b4bull;    // "KKVPROP1", little end first
constexpr uint32_t kAreaVersion = 3;                      // 3: long values and their pool
constexpr uint32_t kEntryCount = 4096;                    // a power of two
constexpr uint32_t kMaxProperties = kEntryCount * 3 / 4;  // keeps probe sequences short
constexpr uint32_t kNamePoolSize = 512 * 1024;
constexpr uint32_t kLongPoolSize = 256 * 1024;
constexpr uint32_t kPoolStart = 8;  // offset 0 means "none" in both pools
constexpr size_t kValueWords = 12;
static_assert(kValueWords * sizeof(uint64_t) >= PROP_VALUE_MAX, "a value does not fit a slot");
static_assert(kPropertyLongValueMax < kLongPoolSize / 4, "the long pool holds too few values");
static_assert(std::atomic<uint32_t>::is_always_lock_free &&
                      std::atomic<uint64_t>::is_always_lock_free,
              "the area is shared between processes: its atomics must be address-free");

struct ValueSlot {
    std::atomic<uint32_t> length;        // of the value; PROP_VALUE_MAX or more: in the long pool
    std::atomic<uint32_t> longOffset;    // this slot's long buffer, 0 while it has none
    std::atomic<uint32_t> longCapacity;  // bytes, a multiple of 8
    uint32_t reserved;
    std::atomic<uint64_t> words[kValueWords];  // a short value: NUL-terminated text, zero-padded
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
    uint32_t longPoolSize;
    std::atomic<uint32_t> longPoolUsed;
    uint8_t reserved[56];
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
constexpr size_t kLongPoolOffset = kNamePoolOffset + kNamePoolSize;
constexpr size_t kAreaFileSize = kLongPoolOffset + kLongPoolSize;

uint32_t hashName(const char* name, size_t length);

// Whether a property of this name may hold a value of PROP_VALUE_MAX characters or more.
inline bool mayHoldLongValue(const char* name) { return strncmp(name, "ro.", 3) == 0; }

// One process's mapping of the area. Made once and never freed: prop_info pointers into the
// mapping stay valid for the life of the process. Every function may run on any thread at
// once with any other, except those marked "writer", which need the writer lock.
class PropertyArea {
  public:
    // Opens, checks and maps the area of the runtime folder, making it when the file is
    // missing or empty. Null, with the reason in *error, when it cannot be used.
    static PropertyArea* open(std::string* error);
    // Undoes the mapping of an area that was never used (one that lost a race to be the
    // process's area).
    void unmap();

    const std::string& path() const { return mPath; }
    AreaHeader* header() const { return reinterpret_cast<AreaHeader*>(mBase); }
    prop_info* entries() const { return reinterpret_cast<prop_info*>(mBase + kEntriesOffset); }

    // Whether `pi` is an entry of this area's table (not whether it is published).
    bool isEntry(const prop_info* pi) const;

    // The name of a published entry, NUL-terminated inside the pool; null when the entry is
    // free or damaged.
    const char* nameOf(const prop_info& pi) const;

    // The published entry of `name`, or the free entry where it would go (*free, may be null),
    // or neither when the table holds no free entry on the name's probe sequence. Damaged
    // entries match nothing and are not free.
    prop_info* find(const char* name, size_t length, uint32_t hash, prop_info** free) const;

    // The words of a slot's value of `length` characters (inline or in the long pool), with
    // every offset and length checked; null when they do not lie inside the area. A slot being
    // rewritten by a writer may fail the check: the reader's serial check tells that apart.
    const std::atomic<uint64_t>* valueWords(const ValueSlot& slot, uint32_t length) const {
        return length < PROP_VALUE_MAX ? slot.words : longValueWords(slot, length);
    }

    // Writer: fills `slot` with `value`, in its long buffer when it is long (allocated, or
    // replaced by a larger one, from the long pool). False with *error when the pool is full
    // or damaged; the slot is then unchanged.
    bool writeSlot(ValueSlot& slot, const char* value, size_t length, std::string* error);

    // Writer: publishes `free` (from find()) as the entry of `name` with `value`. False with
    // *error when the area is full or damaged; nothing visible has changed then.
    bool add(prop_info* free, const char* name, size_t length, uint32_t hash, const char* value,
             size_t valueLength, std::string* error);

  private:
    const std::atomic<uint64_t>* longValueWords(const ValueSlot& slot, uint32_t length) const;

    PropertyArea(char* base, std::string path) : mBase(base), mPath(std::move(path)) {}

    char* const mBase;  // kAreaFileSize bytes
    const std::string mPath;
};

// Write and read steps, for tests of a writer's death and of the order of a write or a read
// (<cutils/HostProperties.h>). Defined with the value protocol.
void reachWriteStep(PropertyWriteStep step);

// Sets every property in the area to "" under the writer lock. False when the area is unusable.
bool clearArea();

}  // namespace details
}  // namespace host
}  // namespace android
