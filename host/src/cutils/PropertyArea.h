#pragma once

// The shared property area: one file in the host runtime folder, mapped MAP_SHARED by every
// process of the host layer. Its layout:
//
//   AreaHeader | prop_info[kEntryCount] (an open-addressed hash table) | name pool | long pool
//
// The entries and their values are drawn in PropertyInfo.h. Invariants, on which readers that
// take no lock rely:
//  - An entry is published by one release store of its name offset, after its name (in the
//    pool), its hash and its first value have been written. Entries are never removed, so a
//    reader that meets a free entry (offset 0) on its probe sequence knows the name is absent.
//    Names are never written again once published; a name may take any length the pool has
//    room for.
//  - The long pool is cut into buffers of 128 to 4096 bytes (powers of two), each held by at
//    most one value slot. A buffer a slot gives back goes on the free list of its size and is
//    the next one of that size handed out; only when none is listed is one cut from the pool's
//    unused end, and once that is used up, from a larger listed one split in halves. (Halves
//    are not joined again.) A writer that dies while it moves a buffer loses at most that buffer,
//    never hands one to two slots.
//  - Nothing read from the file is trusted: every offset and length is checked, in 64 bits,
//    against the region it must lie in before it is used. An entry that fails a check is
//    damaged and reads as absent; it is never written.
//  - The file is made under a name of its own and linked into place once formatted, so the
//    area's path never shows a file that is being made: any file there that is shorter than
//    the format is refused and left as it is.
//
// This file and PropertyArea.cpp own the area itself: mapping, checks, format, lookup, adding
// an entry and the long pool. The entry's value functions are in PropertyInfo.cpp, the value
// protocol (the writer lock, waiting for a change) in SystemProperties.cpp.

#include <cutils/HostProperties.h>
#include <pthread.h>
#include <sys/system_properties.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "PropertyInfo.h"

namespace android {
namespace host {
namespace details {

constexpr uint64_t kAreaMagic = 0x31504f5250564b4bull;    // "KKVPROP1", little end first
constexpr uint32_t kAreaVersion = 4;                      // 4: released long buffers reused
constexpr uint32_t kEntryCount = 4096;                    // a power of two
constexpr uint32_t kMaxProperties = kEntryCount * 3 / 4;  // keeps probe sequences short
constexpr uint32_t kNamePoolSize = 512 * 1024;
constexpr uint32_t kLongPoolSize = 256 * 1024;
constexpr uint32_t kPoolStart = 8;  // offset 0 means "none" in both pools
// The sizes of long buffers: 128 << class, for classes 0 to kLongClasses - 1.
constexpr uint32_t kLongClasses = 6;
constexpr uint32_t kSmallestLongBuffer = 128;
static_assert(kSmallestLongBuffer > PROP_VALUE_MAX, "the smallest long value fits no buffer");
static_assert((kSmallestLongBuffer << (kLongClasses - 1)) == kPropertyLongValueMax + 1,
              "the largest buffer must hold the longest value and its NUL");
static_assert(kPropertyLongValueMax < kLongPoolSize / 4, "the long pool holds too few values");
static_assert(std::atomic<uint32_t>::is_always_lock_free &&
                      std::atomic<uint64_t>::is_always_lock_free,
              "the area is shared between processes: its atomics must be address-free");

struct AreaHeader {
    std::atomic<uint64_t> magic;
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
    // The first buffer given back of each size, 0 when none; each buffer's first word holds the
    // offset of the next.
    std::atomic<uint32_t> longFree[kLongClasses];
    uint8_t reserved[32];
};

constexpr size_t kEntriesOffset = (sizeof(AreaHeader) + 63) / 64 * 64;
constexpr size_t kNamePoolOffset = kEntriesOffset + sizeof(prop_info) * kEntryCount;
constexpr size_t kLongPoolOffset = kNamePoolOffset + kNamePoolSize;
constexpr size_t kAreaFileSize = kLongPoolOffset + kLongPoolSize;

uint32_t hashName(const char* name, size_t length);

// Whether a property of this name may hold a value of PROP_VALUE_MAX characters or more.
inline bool mayHoldLongValue(const char* name) { return strncmp(name, "ro.", 3) == 0; }

// The size of the long buffer that holds a value of `length` characters and its NUL.
uint32_t longBufferSize(size_t length);

// One process's mapping of the area. Made once and never freed: prop_info pointers into the
// mapping stay valid for the life of the process. Every function may run on any thread at
// once with any other, except those marked "writer", which need the writer lock.
class PropertyArea {
  public:
    // Opens, checks and maps the area of the runtime folder, making it when the file is
    // missing. Null, with the reason in *error, when it cannot be used. Keeps no descriptor.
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

    // Writer: the words of a long buffer of `size` bytes (longBufferSize()) for `slot`, which is
    // not in force: the one given back last of that size, or one cut from the pool's unused end.
    // The slot holds it, and the buffer it held before is given back. Null with *error when the
    // pool has no room; the slot is then unchanged.
    std::atomic<uint64_t>* takeLongBuffer(ValueSlot& slot, uint32_t size, std::string* error);

    // Writer: the slot's long buffer, when it holds a sound one of `size` bytes or more; null
    // otherwise.
    std::atomic<uint64_t>* heldLongBuffer(const ValueSlot& slot, uint32_t size) const;

    // Writer: gives the slot's long buffer back to the pool, if it holds one.
    void releaseLongBuffer(ValueSlot& slot);

    // Writer: publishes `free` (from find()) as the entry of `name` with `value`. False with
    // *error when the area is full or damaged; nothing visible has changed then.
    bool add(prop_info* free, const char* name, size_t length, uint32_t hash, const char* value,
             size_t valueLength, std::string* error);

  private:
    const std::atomic<uint64_t>* longValueWords(const ValueSlot& slot, uint32_t length) const;
    std::atomic<uint64_t>* longWords(uint32_t offset) const {
        return reinterpret_cast<std::atomic<uint64_t>*>(mBase + kLongPoolOffset + offset);
    }
    // The free list of buffers of 128 << sizeClass bytes: puts one on it, takes the first off
    // (0 when none).
    void pushFree(uint32_t sizeClass, uint32_t offset);
    uint32_t popFree(uint32_t sizeClass);
    // Whether a buffer of `size` bytes at `offset` lies in the part of the long pool that has
    // been cut, and is aligned as every buffer is.
    bool soundLongBuffer(uint64_t offset, uint64_t size) const;

    PropertyArea(char* base, std::string path) : mBase(base), mPath(std::move(path)) {}

    char* const mBase;  // kAreaFileSize bytes
    const std::string mPath;
};

}  // namespace details
}  // namespace host
}  // namespace android
