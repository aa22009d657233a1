// The property area itself: the file's checks, its format, the mapping, lookup and adding an
// entry (see PropertyArea.h).

#include "PropertyArea.h"

#include <errno.h>
#include <fcntl.h>
#include <host/RuntimeDir.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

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
    // The magic last: a maker that dies before this line leaves an area that the next opener
    // formats again.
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

}  // namespace

uint32_t hashName(const char* name, size_t length) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < length; ++i) {
        h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
    }
    return h;
}

PropertyArea* PropertyArea::open(std::string* error) {
    std::string dir;
    if (!openRuntimeDir(&dir, error)) return nullptr;
    const std::string path = dir + "/" + kPropertyAreaFileName;

    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == EEXIST) {
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        }
    }
    if (fd < 0) {
        const int reason = errno;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            fail(path, "is a symbolic link", error);
        } else if (reason == EISDIR || (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
            fail(path, "is not a regular file", error);
        } else {
            fail(path, std::string("cannot open: ") + strerror(reason), error);
        }
        return nullptr;
    }
    struct stat st;
    if (!checkFile(fd, path, &st, error)) {
        close(fd);
        return nullptr;
    }
    // Held while the area is checked and maybe made, so that two first users never both make it.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (fstat(fd, &st) != 0) {
        fail(path, std::string("cannot examine: ") + strerror(errno), error);
        close(fd);
        return nullptr;
    }
    const bool fresh = st.st_size == 0;
    if (fresh && ftruncate(fd, kAreaFileSize) != 0) {
        fail(path, std::string("cannot size: ") + strerror(errno), error);
        close(fd);
        return nullptr;
    }
    if (!fresh && static_cast<uint64_t>(st.st_size) != kAreaFileSize) {
        fail(path,
             "size " + std::to_string(static_cast<long long>(st.st_size)) + " bytes, expected " +
                     std::to_string(kAreaFileSize) + " (truncated, or not a property area)",
             error);
        close(fd);
        return nullptr;
    }
    void* base = mmap(nullptr, kAreaFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        fail(path, std::string("cannot map: ") + strerror(errno), error);
        close(fd);
        return nullptr;
    }
    auto* header = static_cast<AreaHeader*>(base);
    bool ok = true;
    if (fresh || (header->magic.load(std::memory_order_acquire) == 0 && header->version == 0)) {
        formatArea(static_cast<char*>(base));
    } else if (const std::string reason = checkHeader(*header); !reason.empty()) {
        ok = fail(path, reason, error);
    }
    // The mapping keeps the open file description alive, so closing the descriptor would not
    // drop the lock: unlock explicitly.
    flock(fd, LOCK_UN);
    close(fd);
    if (!ok) {
        munmap(base, kAreaFileSize);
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
    if (offset < kPoolStart || length == 0 || length > kPropertyNameMax ||
        !inside(offset, length + 1, used)) {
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

bool PropertyArea::writeSlot(ValueSlot& slot, const char* value, size_t length,
                             std::string* error) {
    std::atomic<uint64_t>* words = slot.words;
    size_t wordCount = kValueWords;
    if (length >= PROP_VALUE_MAX) {
        uint64_t offset = slot.longOffset.load(std::memory_order_relaxed);
        uint64_t capacity = slot.longCapacity.load(std::memory_order_relaxed);
        const bool usable =
                offset >= kPoolStart && offset % 8 == 0 && inside(offset, capacity, kLongPoolSize);
        if (!usable || capacity <= length) {
            // A new buffer; the old one, if any, is left unused (readers may still copy it).
            AreaHeader& h = *header();
            const uint64_t used = h.longPoolUsed.load(std::memory_order_relaxed);
            capacity = (length + 1 + 7) / 8 * 8;
            if (used < kPoolStart || used % 8 != 0 || !inside(used, capacity, kLongPoolSize)) {
                *error = "the area " + mPath + " has no room for another long value (" +
                         std::to_string(used) + " of " + std::to_string(kLongPoolSize) +
                         " bytes used)";
                return false;
            }
            offset = used;
            h.longPoolUsed.store(static_cast<uint32_t>(used + capacity), std::memory_order_relaxed);
            slot.longOffset.store(static_cast<uint32_t>(offset), std::memory_order_release);
            slot.longCapacity.store(static_cast<uint32_t>(capacity), std::memory_order_release);
        }
        words = reinterpret_cast<std::atomic<uint64_t>*>(mBase + kLongPoolOffset + offset);
        wordCount = capacity / 8;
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
    if (!writeSlot(free->slots[0], value, valueLength, error)) return false;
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
