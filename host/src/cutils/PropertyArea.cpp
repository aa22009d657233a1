// The property area itself: the file's checks, its format, the mapping, lookup, adding an entry
// and the long pool (see PropertyArea.h).

#include "PropertyArea.h"

#include <errno.h>
#include <fcntl.h>
#include <host/RuntimeDir.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "PropertyTestSteps.h"

namespace android {
namespace host {
namespace details {

namespace {

bool fail(const std::string& path, const std::string& reason, std::string* error) {
    *error = "property area " + path + ": " + reason;
    return false;
}

// Whether [offset, offset + length) lies inside [0, size); in 64 bits, so nothing wraps.
bool inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Checks what an open descriptor of the area file is, before anything is mapped.
bool checkFile(int fd, const std::string& path, struct stat* st, std::string* error) {
    if (fstat(fd, st) != 0)
        return fail(path, std::string("cannot examine: ") + strerror(errno), error);
    if (!S_ISREG(st->st_mode)) return fail(path, "is not a regular file", error);
    if (st->st_uid != geteuid()) {
        return fail(path,
                    "owned by uid " + std::to_string(static_cast<unsigned long>(st->st_uid)) +
                            ", not by uid " + std::to_string(static_cast<unsigned long>(geteuid())),
                    error);
    }
    if ((st->st_mode & 022) != 0) {
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st->st_mode & 07777));
        return fail(path, std::string("mode ") + mode + " lets others write it", error);
    }
    return true;
}

void formatArea(char* base) {
    memset(base, 0, kAreaFileSize);
    auto* header = reinterpret_cast<AreaHeader*>(base);
    header->version = kAreaVersion;
    header->headerSize = sizeof(AreaHeader);
    header->fileSize = kAreaFileSize;
    header->entryCount = kEntryCount;
    header->namePoolSize = kNamePoolSize;
    header->longPoolSize = kLongPoolSize;
    header->namePoolUsed.store(kPoolStart, std::memory_order_relaxed);
    header->longPoolUsed.store(kPoolStart, std::memory_order_relaxed);
    header->areaSerial.store(1, std::memory_order_relaxed);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&header->writerLock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    header->magic.store(kAreaMagic, std::memory_order_release);
}

// Why a mapped area that is not new cannot be used; empty when it can.
std::string checkHeader(const AreaHeader& header) {
    const uint64_t magic = header.magic.load(std::memory_order_acquire);
    if (magic != kAreaMagic) return "not a property area (wrong magic)";
    if (header.version != kAreaVersion) {
        return "version " + std::to_string(header.version) + ", this build reads version " +
               std::to_string(kAreaVersion);
    }
    if (header.headerSize != sizeof(AreaHeader) || header.fileSize != kAreaFileSize ||
        header.entryCount != kEntryCount || header.namePoolSize != kNamePoolSize ||
        header.longPoolSize != kLongPoolSize) {
        return "laid out for another build (header, table or pool size differ)";
    }
    if (header.namePoolUsed.load() > kNamePoolSize || header.longPoolUsed.load() > kLongPoolSize ||
        header.propertyCount.load() > kMaxProperties) {
        return "damaged (counters out of range)";
    }
    return "";
}

// Makes a formatted area under a name of its own in `dir` and links it into place at `path`.
// True with the mapping in *base when this process made the area; true with null when another
// process's file is at `path` already; false with *error when it cannot be made.
bool makeArea(const std::string& dir, const std::string& path, void** base, std::string* error) {
    *base = nullptr;
    std::string made = dir + "/" + kPropertyAreaFileName + ".new.XXXXXX";
    const int fd = mkostemp(&made[0], O_CLOEXEC);  // mode 0600
    if (fd < 0) return fail(path, std::string("cannot make: ") + strerror(errno), error);
    void* mapped = MAP_FAILED;
    std::string reason;
    if (ftruncate(fd, kAreaFileSize) != 0) {
        reason = std::string("cannot size: ") + strerror(errno);
    } else if (mapped = mmap(nullptr, kAreaFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
               mapped == MAP_FAILED) {
        reason = std::string("cannot map: ") + strerror(errno);
    } else {
        formatArea(static_cast<char*>(mapped));
        if (link(made.c_str(), path.c_str()) != 0) {
            if (errno != EEXIST) reason = std::string("cannot put in place: ") + strerror(errno);
            munmap(mapped, kAreaFileSize);
            mapped = MAP_FAILED;
        }
    }
    unlink(made.c_str());
    close(fd);
    if (!reason.empty()) return fail(path, reason, error);
    if (mapped != MAP_FAILED) *base = mapped;
    return true;
}

// Opens the area file at `path` that another process made, checks it and maps it. The mapping,
// or null with *error.
void* mapExisting(int fd, const std::string& path, std::string* error) {
    struct stat st;
    if (!checkFile(fd, path, &st, error)) return nullptr;
    if (static_cast<uint64_t>(st.st_size) != kAreaFileSize) {
        fail(path,
             "size " + std::to_string(static_cast<long long>(st.st_size)) + " bytes, expected " +
                     std::to_string(kAreaFileSize) + " (truncated, or not a property area)",
             error);
        return nullptr;
    }
    void* base = mmap(nullptr, kAreaFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        fail(path, std::string("cannot map: ") + strerror(errno), error);
        return nullptr;
    }
    if (const std::string reason = checkHeader(*static_cast<AreaHeader*>(base)); !reason.empty()) {
        munmap(base, kAreaFileSize);
        fail(path, reason, error);
        return nullptr;
    }
    return base;
}

}  // namespace

uint32_t hashName(const char* name, size_t length) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < length; ++i) {
        h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
    }
    return h;
}

uint32_t longBufferSize(size_t length) {
    uint32_t size = kSmallestLongBuffer;
    while (size <= length) size *= 2;
    return size;
}

PropertyArea* PropertyArea::open(std::string* error) {
    std::string dir;
    if (!openRuntimeDir(&dir, error)) return nullptr;
    const std::string path = dir + "/" + kPropertyAreaFileName;

    void* base = nullptr;
    // Twice at most: a file that appears after a failed open is the one another process made.
    for (int attempt = 0; base == nullptr && attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            base = mapExisting(fd, path, error);
            close(fd);
            if (base == nullptr) return nullptr;
            break;
        }
        const int reason = errno;
        struct stat st;
        if (reason == ENOENT && lstat(path.c_str(), &st) != 0) {
            if (!makeArea(dir, path, &base, error)) return nullptr;
            continue;
        }
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            fail(path, "is a symbolic link", error);
        } else if (reason == EISDIR || (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
            fail(path, "is not a regular file", error);
        } else {
            fail(path, std::string("cannot open: ") + strerror(reason), error);
        }
        return nullptr;
    }
    if (base == nullptr) {
        fail(path, "cannot open: it appeared and went again", error);
        return nullptr;
    }
    PropertyArea* area = new (std::nothrow) PropertyArea(static_cast<char*>(base), path);
    if (area == nullptr) {
        munmap(base, kAreaFileSize);
        *error = "property area " + path + ": out of memory";
    }
    return area;
}

void PropertyArea::unmap() { munmap(mBase, kAreaFileSize); }

bool PropertyArea::isEntry(const prop_info* pi) const {
    const auto at = reinterpret_cast<uintptr_t>(pi);
    const auto first = reinterpret_cast<uintptr_t>(entries());
    return at >= first && at - first < sizeof(prop_info) * kEntryCount &&
           (at - first) % sizeof(prop_info) == 0;
}

const char* PropertyArea::nameOf(const prop_info& pi) const {
    const uint32_t offset = pi.nameOffset.load(std::memory_order_acquire);
    const uint64_t length = pi.nameLength;
    // The name and its NUL lie in the part of the pool that was reserved before the entry was
    // published (the pool counter only grows, and was stored before the offset).
    uint64_t used = header()->namePoolUsed.load(std::memory_order_relaxed);
    if (used > kNamePoolSize) used = kNamePoolSize;
    if (offset < kPoolStart || length == 0 || !inside(offset, length + 1, used)) {
        return nullptr;
    }
    const char* name = mBase + kNamePoolOffset + offset;
    return name[length] == '\0' ? name : nullptr;
}

prop_info* PropertyArea::find(const char* name, size_t length, uint32_t hash,
                              prop_info** free) const {
    prop_info* table = entries();
    for (uint32_t probe = 0; probe < kEntryCount; ++probe) {
        prop_info& pi = table[(hash + probe) & (kEntryCount - 1)];
        if (pi.nameOffset.load(std::memory_order_acquire) == 0) {
            if (free != nullptr) *free = &pi;
            return nullptr;
        }
        if (pi.hash != hash || pi.nameLength != length) continue;
        const char* found = nameOf(pi);
        if (found != nullptr && memcmp(found, name, length) == 0) return &pi;
    }
    return nullptr;
}

const std::atomic<uint64_t>* PropertyArea::longValueWords(const ValueSlot& slot,
                                                          uint32_t length) const {
    const uint64_t offset = slot.longOffset.load(std::memory_order_acquire);
    const uint64_t capacity = slot.longCapacity.load(std::memory_order_acquire);
    if (length > kPropertyLongValueMax || offset < kPoolStart || offset % 8 != 0 ||
        capacity <= length || !inside(offset, capacity, kLongPoolSize)) {
        return nullptr;
    }
    return reinterpret_cast<const std::atomic<uint64_t>*>(mBase + kLongPoolOffset + offset);
}

bool PropertyArea::soundLongBuffer(uint64_t offset, uint64_t size) const {
    uint64_t used = header()->longPoolUsed.load(std::memory_order_relaxed);
    if (used > kLongPoolSize) used = kLongPoolSize;
    return offset >= kPoolStart && offset % 8 == 0 && inside(offset, size, used);
}

std::atomic<uint64_t>* PropertyArea::heldLongBuffer(const ValueSlot& slot, uint32_t size) const {
    const uint32_t offset = slot.longOffset.load(std::memory_order_relaxed);
    const uint32_t capacity = slot.longCapacity.load(std::memory_order_relaxed);
    if (capacity < size || !soundLongBuffer(offset, capacity)) return nullptr;
    return longWords(offset);
}

void PropertyArea::releaseLongBuffer(ValueSlot& slot) {
    const uint32_t offset = slot.longOffset.load(std::memory_order_relaxed);
    const uint32_t capacity = slot.longCapacity.load(std::memory_order_relaxed);
    // The slot lets go first: a writer that dies after this loses the buffer, and never leaves
    // it both held and free.
    slot.longCapacity.store(0, std::memory_order_relaxed);
    slot.longOffset.store(0, std::memory_order_relaxed);
    reachWriteStep(PropertyWriteStep::kLongBufferDropped);
    if (offset == 0 || !soundLongBuffer(offset, capacity)) return;
    for (uint32_t c = 0; c < kLongClasses; ++c) {
        if (capacity == kSmallestLongBuffer << c) {
            pushFree(c, offset);
            return;
        }
    }
    // Not a size that this build cuts: damaged; the bytes stay unused.
}

void PropertyArea::pushFree(uint32_t sizeClass, uint32_t offset) {
    std::atomic<uint32_t>& first = header()->longFree[sizeClass];
    longWords(offset)[0].store(first.load(std::memory_order_relaxed), std::memory_order_relaxed);
    first.store(offset, std::memory_order_relaxed);
}

uint32_t PropertyArea::popFree(uint32_t sizeClass) {
    std::atomic<uint32_t>& first = header()->longFree[sizeClass];
    const uint32_t offset = first.load(std::memory_order_relaxed);
    if (offset == 0) return 0;
    if (!soundLongBuffer(offset, kSmallestLongBuffer << sizeClass)) {
        first.store(0, std::memory_order_relaxed);  // damaged: the list is dropped
        return 0;
    }
    // Off the list before anyone takes it: a writer that dies in between loses the buffer, and
    // never hands it out twice.
    const uint64_t next = longWords(offset)[0].load(std::memory_order_relaxed);
    first.store(next <= kLongPoolSize ? static_cast<uint32_t>(next) : 0, std::memory_order_relaxed);
    return offset;
}

std::atomic<uint64_t>* PropertyArea::takeLongBuffer(ValueSlot& slot, uint32_t size,
                                                    std::string* error) {
    AreaHeader& h = *header();
    uint32_t c = 0;
    while (c < kLongClasses && (kSmallestLongBuffer << c) != size) ++c;
    if (c == kLongClasses) {
        *error = "no long buffer of " + std::to_string(size) + " bytes";
        return nullptr;
    }
    uint32_t offset = popFree(c);
    if (offset == 0) {
        const uint64_t used = h.longPoolUsed.load(std::memory_order_relaxed);
        if (used >= kPoolStart && used % 8 == 0 && inside(used, size, kLongPoolSize)) {
            // Cut from the unused end.
            offset = static_cast<uint32_t>(used);
            h.longPoolUsed.store(static_cast<uint32_t>(used + size), std::memory_order_relaxed);
        } else {
            // Split the smallest larger buffer given back: this slot takes its first part, each
            // rest goes on the list of its size.
            for (uint32_t larger = c + 1; offset == 0 && larger < kLongClasses; ++larger) {
                offset = popFree(larger);
                if (offset == 0) continue;
                for (uint32_t part = c; part < larger; ++part) {
                    pushFree(part, offset + (kSmallestLongBuffer << part));
                }
            }
        }
    }
    if (offset == 0) {
        *error = "the area " + mPath + " has no room for another long value (" +
                 std::to_string(h.longPoolUsed.load(std::memory_order_relaxed)) + " of " +
                 std::to_string(kLongPoolSize) + " bytes used, none of " + std::to_string(size) +
                 " bytes or more given back)";
        return nullptr;
    }
    reachWriteStep(PropertyWriteStep::kLongBufferTaken);
    releaseLongBuffer(slot);
    slot.longOffset.store(offset, std::memory_order_relaxed);
    slot.longCapacity.store(size, std::memory_order_relaxed);
    return longWords(offset);
}

bool PropertyArea::add(prop_info* free, const char* name, size_t length, uint32_t hash,
                       const char* value, size_t valueLength, std::string* error) {
    AreaHeader& h = *header();
    const uint64_t used = h.namePoolUsed.load(std::memory_order_relaxed);
    const uint32_t count = h.propertyCount.load(std::memory_order_relaxed);
    if (free == nullptr || count >= kMaxProperties || used < kPoolStart ||
        !inside(used, length + 1, kNamePoolSize)) {
        *error = "the area " + mPath + " is full (" + std::to_string(count) + " properties, " +
                 std::to_string(used) + " of " + std::to_string(kNamePoolSize) + " name bytes)";
        return false;
    }
    // The first value, the name, its space reserved, then the entry published: a writer that
    // dies before the publication leaves an entry that is still free and at worst some unused
    // pool bytes.
    if (!writeSlot(*this, free->slots[0], value, valueLength, error)) return false;
    memcpy(mBase + kNamePoolOffset + used, name, length + 1);
    reachWriteStep(PropertyWriteStep::kNameCopied);
    h.namePoolUsed.store(static_cast<uint32_t>(used + length + 1), std::memory_order_relaxed);
    reachWriteStep(PropertyWriteStep::kNameReserved);
    free->nameLength = static_cast<uint32_t>(length);
    free->hash = hash;
    free->serial.store(0, std::memory_order_relaxed);
    // The one store that makes the entry visible: release, so that a reader that loads this
    // offset (acquire) also sees the name, the hash and the first value.
    free->nameOffset.store(static_cast<uint32_t>(used), std::memory_order_release);
    h.propertyCount.fetch_add(1, std::memory_order_relaxed);
    reachWriteStep(PropertyWriteStep::kEntryPublished);
    return true;
}

}  // namespace details
}  // namespace host
}  // namespace android
