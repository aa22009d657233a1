// The platform's property interface over the shared area of PropertyArea.h.

#define _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_
#include <errno.h>
#include <fcntl.h>
#include <host/RuntimeDir.h>
#include <log/log.h>
#include <pthread.h>
#include <signal.h>
#include <sys/_system_properties.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "PropertyArea.h"

using namespace android::host::details;
using android::host::PropertyWriteStep;

namespace {

constexpr char kTag[] = "properties";

// One process's view of the area. Made once and never freed: prop_info pointers into the
// mapping stay valid for the life of the process.
struct Mapping {
    char* base;
    dev_t device;
    ino_t inode;
    std::string path;

    AreaHeader* header() const { return reinterpret_cast<AreaHeader*>(base); }
    prop_info* entries() const { return reinterpret_cast<prop_info*>(base + kEntriesOffset); }
    char* pool() const { return base + kNamePoolOffset; }
};

std::atomic<Mapping*> gMapping{nullptr};
std::atomic<bool> gUnusable{false};
std::atomic<int> gKillStep{0};

void maybeDie(PropertyWriteStep step) {
    if (gKillStep.load(std::memory_order_relaxed) == static_cast<int>(step)) raise(SIGKILL);
}

uint32_t hashName(const char* name, size_t length) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < length; ++i) {
        h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
    }
    return h;
}

// A printable, bounded copy of a name for error lines.
std::string shown(const char* name) {
    std::string out;
    for (size_t i = 0; name[i] != '\0' && i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    if (strlen(name) > 64) out += "...";
    return out;
}

bool fail(const std::string& path, const std::string& reason, std::string* error) {
    *error = "property area " + path + ": " + reason;
    return false;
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
    header->namePoolUsed.store(8, std::memory_order_relaxed);  // offset 0 means "free entry"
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

// Opens, checks and maps the area, making it when the file is missing or empty.
Mapping* openArea(std::string* error) {
    std::string dir;
    if (!android::host::openRuntimeDir(&dir, error)) return nullptr;
    const std::string path = dir + "/" + android::host::kPropertyAreaFileName;

    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == EEXIST) {
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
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
    const uint64_t magic = header->magic.load(std::memory_order_acquire);
    bool ok = true;
    if (fresh || (magic == 0 && header->version == 0)) {
        formatArea(static_cast<char*>(base));
    } else if (magic != kAreaMagic) {
        ok = fail(path, "not a property area (wrong magic)", error);
    } else if (header->version != kAreaVersion) {
        ok = fail(path,
                  "version " + std::to_string(header->version) + ", this build reads version " +
                          std::to_string(kAreaVersion),
                  error);
    } else if (header->headerSize != sizeof(AreaHeader) || header->fileSize != kAreaFileSize ||
               header->entryCount != kEntryCount || header->namePoolSize != kNamePoolSize) {
        ok = fail(path, "laid out for another build (header, table or pool size differ)", error);
    } else if (header->namePoolUsed.load() > kNamePoolSize ||
               header->propertyCount.load() > kMaxProperties) {
        ok = fail(path, "damaged (counters out of range)", error);
    }
    // The mapping keeps the open file description alive, so closing the descriptor would not
    // drop the lock: unlock explicitly.
    flock(fd, LOCK_UN);
    close(fd);
    if (!ok) {
        munmap(base, kAreaFileSize);
        return nullptr;
    }
    Mapping* mapping =
            new (std::nothrow) Mapping{static_cast<char*>(base), st.st_dev, st.st_ino, path};
    if (mapping == nullptr) {
        munmap(base, kAreaFileSize);
        *error = "property area " + path + ": out of memory";
    }
    return mapping;
}

// Maps the area at the first use; null when it cannot be used. Lock-free: threads that race to
// the first use each map it, one mapping is kept and the others undone. Out of line, so that the
// check of every later use stays a load and a test.
__attribute__((noinline)) Mapping* mapAtFirstUse() {
    Mapping* current = gMapping.load(std::memory_order_acquire);
    if (current != nullptr || gUnusable.load(std::memory_order_acquire)) return current;
    // A property read leaves errno as it found it, also the one that maps the area (it may run
    // in a signal handler, whose caller's errno must survive).
    struct RestoreErrno {
        int value = errno;
        ~RestoreErrno() { errno = value; }
    } restoreErrno;
    std::string error;
    Mapping* mine = openArea(&error);
    if (mine == nullptr) {
        if (!gUnusable.exchange(true)) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "%s; every property reads as unset and none can be set",
                                error.c_str());
        }
        return nullptr;
    }
    if (gMapping.compare_exchange_strong(current, mine, std::memory_order_acq_rel)) return mine;
    munmap(mine->base, kAreaFileSize);
    delete mine;
    return current;
}

// The area of this process; null when it cannot be used.
inline Mapping* mapping() {
    Mapping* current = gMapping.load(std::memory_order_acquire);
    return current != nullptr ? current : mapAtFirstUse();
}

const char* nameOf(const Mapping& m, const prop_info& pi, uint32_t offset) {
    return offset + pi.nameLength < kNamePoolSize ? m.pool() + offset : "";
}

// The published entry of `name`, or the free entry where it would go (*free), or neither when
// the table holds no free entry on the name's probe sequence.
prop_info* lookup(const Mapping& m, const char* name, size_t length, uint32_t hash,
                  prop_info** free) {
    prop_info* entries = m.entries();
    for (uint32_t probe = 0; probe < kEntryCount; ++probe) {
        prop_info& pi = entries[(hash + probe) & (kEntryCount - 1)];
        const uint32_t offset = pi.nameOffset.load(std::memory_order_acquire);
        if (offset == 0) {
            if (free != nullptr) *free = &pi;
            return nullptr;
        }
        if (pi.hash == hash && pi.nameLength == length && offset + length < kNamePoolSize &&
            memcmp(m.pool() + offset, name, length) == 0) {
            return &pi;
        }
    }
    return nullptr;
}

// Copies the value in force; returns its serial. `out` holds PROP_VALUE_MAX bytes.
uint32_t readValue(const prop_info& pi, char* out) {
    uint64_t words[kValueWords];
    for (;;) {
        const uint32_t before = pi.serial.load(std::memory_order_acquire);
        const ValueSlot& slot = pi.slots[(before >> 1) & 1];
        uint32_t length = slot.length.load(std::memory_order_acquire);
        if (length > PROP_VALUE_MAX - 1) length = PROP_VALUE_MAX - 1;  // a damaged area
        const size_t used = length / 8 + 1;
        for (size_t i = 0; i < used; ++i) words[i] = slot.words[i].load(std::memory_order_acquire);
        if (pi.serial.load(std::memory_order_acquire) == before) {
            memcpy(out, words, length);
            out[length] = '\0';
            return before;
        }
    }
}

// Fills `slot` with `value`; release stores, so a reader that sees any of the new words also
// sees the serial move that preceded them.
void writeSlot(ValueSlot& slot, const char* value, size_t length, bool dieHalfway) {
    uint64_t words[kValueWords] = {};
    memcpy(words, value, length);
    slot.length.store(static_cast<uint32_t>(length), std::memory_order_release);
    for (size_t i = 0; i < kValueWords; ++i) {
        if (dieHalfway && i == kValueWords / 2) maybeDie(PropertyWriteStep::kHalfValue);
        slot.words[i].store(words[i], std::memory_order_release);
    }
}

// Puts `value` in force in an entry readers may already see.
void changeValue(prop_info& pi, const char* value, size_t length) {
    const uint32_t serial = pi.serial.load(std::memory_order_relaxed);
    writeSlot(pi.slots[1 - ((serial >> 1) & 1)], value, length, true);
    maybeDie(PropertyWriteStep::kValueWritten);
    pi.serial.store(serial + 2, std::memory_order_release);
    maybeDie(PropertyWriteStep::kValuePublished);
}

// The writer's exclusive hold on the area: its lock, taken.
class WriterLock {
  public:
    explicit WriterLock(const Mapping& m) : mHeader(m.header()) {
        int status = pthread_mutex_lock(&mHeader->writerLock);
        if (status == EOWNERDEAD) {
            // Its last holder died holding it; the writer field below tells what to do.
            status = pthread_mutex_consistent(&mHeader->writerLock);
            if (status != 0) pthread_mutex_unlock(&mHeader->writerLock);
        }
        if (status != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "property area %s: cannot lock: %s",
                                m.path.c_str(), strerror(status));
            mHeader = nullptr;
            return;
        }
        if (const uint32_t dead = mHeader->writerPid.load(std::memory_order_relaxed); dead != 0) {
            // A writer died inside its write. Whatever it changed is whole (see PropertyArea.h);
            // advancing the serial makes every cache look again.
            mHeader->areaSerial.fetch_add(1, std::memory_order_release);
            __android_log_print(ANDROID_LOG_WARN, kTag,
                                "property area %s: a writer (pid %u) died during a write; "
                                "its change is complete or absent, never partial",
                                m.path.c_str(), dead);
        }
        mHeader->writerPid.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
        maybeDie(PropertyWriteStep::kMarked);
    }
    ~WriterLock() {
        if (mHeader == nullptr) return;
        mHeader->writerPid.store(0, std::memory_order_release);
        pthread_mutex_unlock(&mHeader->writerLock);
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    bool held() const { return mHeader != nullptr; }
    // Every completed change or addition ends with this.
    void changed() { mHeader->areaSerial.fetch_add(1, std::memory_order_release); }

  private:
    AreaHeader* mHeader;
};

int refuse(const char* name, const char* what) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot set property \"%s\": %s",
                        name == nullptr ? "(null)" : shown(name).c_str(), what);
    return -1;
}

}  // namespace

namespace android {
namespace host {

bool isValidPropertyName(const char* name, std::string* reason) {
    auto no = [reason](std::string why) {
        if (reason != nullptr) *reason = std::move(why);
        return false;
    };
    if (name == nullptr || name[0] == '\0') return no("the name is empty");
    const size_t length = strnlen(name, kPropertyNameMax + 1);
    if (length > kPropertyNameMax) {
        return no("the name has more than " + std::to_string(kPropertyNameMax) + " characters");
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool alnum =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!(alnum || c == '_' || c == '-' || c == '.' || c == ':' || c == '@')) {
            char text[64];
            snprintf(text, sizeof(text), "the name holds character 0x%02x at %zu", c, i);
            return no(text);
        }
    }
    if (name[0] == '.' || name[length - 1] == '.') return no("the name begins or ends with '.'");
    if (strstr(name, "..") != nullptr) return no("the name holds \"..\"");
    return true;
}

void killAtPropertyWriteStep(PropertyWriteStep step) {
    gKillStep.store(static_cast<int>(step), std::memory_order_relaxed);
}

namespace details {

bool clearArea() {
    Mapping* m = mapping();
    if (m == nullptr) return false;
    WriterLock lock(*m);
    if (!lock.held()) return false;
    prop_info* entries = m->entries();
    for (uint32_t i = 0; i < kEntryCount; ++i) {
        if (entries[i].nameOffset.load(std::memory_order_relaxed) != 0) {
            changeValue(entries[i], "", 0);
        }
    }
    lock.changed();
    return true;
}

}  // namespace details
}  // namespace host
}  // namespace android

extern "C" const prop_info* __system_property_find(const char* name) {
    const Mapping* m = mapping();
    if (m == nullptr || name == nullptr) return nullptr;
    const size_t length = strlen(name);
    return lookup(*m, name, length, hashName(name, length), nullptr);
}

extern "C" void __system_property_read_callback(const prop_info* pi,
                                                void (*callback)(void* cookie, const char* name,
                                                                 const char* value,
                                                                 uint32_t serial),
                                                void* cookie) {
    const Mapping* m = gMapping.load(std::memory_order_acquire);
    if (m == nullptr || pi == nullptr) return;
    char value[PROP_VALUE_MAX];
    const uint32_t serial = readValue(*pi, value);
    callback(cookie, nameOf(*m, *pi, pi->nameOffset.load(std::memory_order_acquire)), value,
             serial);
}

extern "C" int __system_property_get(const char* name, char* value) {
    const prop_info* pi = __system_property_find(name);
    if (pi == nullptr) {
        value[0] = '\0';
        return 0;
    }
    readValue(*pi, value);
    return static_cast<int>(strlen(value));
}

extern "C" uint32_t __system_property_serial(const prop_info* pi) {
    return pi->serial.load(std::memory_order_acquire);
}

extern "C" uint32_t __system_property_area_serial(void) {
    const Mapping* m = mapping();
    return m == nullptr ? 0 : m->header()->areaSerial.load(std::memory_order_acquire);
}

extern "C" int __system_property_set(const char* name, const char* value) {
    std::string reason;
    if (!android::host::isValidPropertyName(name, &reason)) return refuse(name, reason.c_str());
    if (value == nullptr) return refuse(name, "the value is null");
    const size_t valueLength = strnlen(value, PROP_VALUE_MAX);
    if (valueLength >= PROP_VALUE_MAX) {
        return refuse(name, "the value has more than 91 characters");
    }
    Mapping* m = mapping();
    if (m == nullptr) return -1;  // the reason was logged when the area was refused

    WriterLock lock(*m);
    if (!lock.held()) return -1;
    const size_t nameLength = strlen(name);
    const uint32_t hash = hashName(name, nameLength);
    prop_info* free = nullptr;
    if (prop_info* pi = lookup(*m, name, nameLength, hash, &free)) {
        changeValue(*pi, value, valueLength);
        lock.changed();
        return 0;
    }
    if (valueLength == 0) return 0;  // clearing what was never set changes nothing

    AreaHeader& header = *m->header();
    const uint32_t used = header.namePoolUsed.load(std::memory_order_relaxed);
    if (free == nullptr || header.propertyCount.load(std::memory_order_relaxed) >= kMaxProperties ||
        used + nameLength + 1 > kNamePoolSize) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "cannot add property \"%s\": the area %s is full (%u properties, "
                            "%u of %u name bytes)",
                            shown(name).c_str(), m->path.c_str(),
                            header.propertyCount.load(std::memory_order_relaxed), used,
                            kNamePoolSize);
        return -1;
    }
    // Name first, then its space reserved, then the entry published: a writer that dies before
    // the publication leaves an entry that is still free and at worst some unused pool bytes.
    memcpy(m->pool() + used, name, nameLength + 1);
    maybeDie(PropertyWriteStep::kNameCopied);
    header.namePoolUsed.store(used + static_cast<uint32_t>(nameLength) + 1,
                              std::memory_order_relaxed);
    maybeDie(PropertyWriteStep::kNameReserved);
    free->nameLength = static_cast<uint32_t>(nameLength);
    free->hash = hash;
    free->serial.store(0, std::memory_order_relaxed);
    writeSlot(free->slots[0], value, valueLength, false);
    free->nameOffset.store(used, std::memory_order_release);
    header.propertyCount.fetch_add(1, std::memory_order_relaxed);
    maybeDie(PropertyWriteStep::kEntryPublished);
    lock.changed();
    return 0;
}

extern "C" int __system_property_foreach(void (*callback)(const prop_info* pi, void* cookie),
                                         void* cookie) {
    const Mapping* m = mapping();
    if (m == nullptr) return -1;
    const prop_info* entries = m->entries();
    for (uint32_t i = 0; i < kEntryCount; ++i) {
        if (entries[i].nameOffset.load(std::memory_order_acquire) != 0)
            callback(&entries[i], cookie);
    }
    return 0;
}
