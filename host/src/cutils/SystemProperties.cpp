// The value protocol over the shared area (see SystemProperties.h): the area at its first use,
// reads of a name and its value, waiting for a change, the writer lock and setting a property.

#include "SystemProperties.h"

#include <errno.h>
#include <linux/futex.h>
#include <log/log.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "PropertyTestSteps.h"

namespace android {
namespace host {
namespace details {

std::atomic<PropertyArea*> gArea{nullptr};

namespace {

constexpr char kTag[] = "properties";

std::atomic<bool> gUnusable{false};
std::atomic<long long> gLockBoundMs{10000};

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

// The first word of glibc's robust mutex: its holder's thread id, with FUTEX_WAITERS and
// FUTEX_OWNER_DIED in the top bits, as the kernel's robust-futex protocol has it.
std::atomic<uint32_t>& lockWord(AreaHeader& header) {
    static_assert(sizeof(pthread_mutex_t) >= sizeof(uint32_t), "no lock word");
    return *reinterpret_cast<std::atomic<uint32_t>*>(&header.writerLock);
}

// The thread the lock word names when no such thread exists (the kernel never told the lock of
// its end: a copied area, a holder in another PID namespace); 0 otherwise.
uint32_t deadHolder(AreaHeader& header, uint32_t* word) {
    *word = lockWord(header).load(std::memory_order_relaxed);
    const uint32_t holder = *word & FUTEX_TID_MASK;
    if (holder == 0 || (*word & FUTEX_OWNER_DIED) != 0) return 0;
    return kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH ? holder : 0;
}

// Marks the lock as its dead holder's end would have: the next lock attempt gets it with
// EOWNERDEAD. False when the word changed meanwhile (another writer took it over or got it).
bool markHolderDead(AreaHeader& header, uint32_t word) {
    if (!lockWord(header).compare_exchange_strong(word, FUTEX_OWNER_DIED | (word & FUTEX_WAITERS),
                                                  std::memory_order_acq_rel)) {
        return false;
    }
    if ((word & FUTEX_WAITERS) != 0) {
        syscall(SYS_futex, &lockWord(header), FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }
    return true;
}

void wakeWaiters(const std::atomic<uint32_t>& word) {
    syscall(SYS_futex, &word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

// The writer's exclusive hold on the area: its lock, taken within the bound.
class WriterLock {
  public:
    explicit WriterLock(const PropertyArea& a) : mHeader(a.header()) {
        const long long boundMs = gLockBoundMs.load(std::memory_order_relaxed);
        // Free, or left by a dead holder, the lock is taken at once, without a system call; only
        // a lock held by a live thread is waited for.
        uint32_t takenFrom = 0;
        int status = pthread_mutex_trylock(&mHeader->writerLock);
        if (status == EBUSY) status = takeOverFromDead(&takenFrom);
        if (status == EBUSY) {
            timespec deadline;
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += static_cast<time_t>(boundMs / 1000);
            deadline.tv_nsec += static_cast<long>(boundMs % 1000) * 1000000L;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_nsec -= 1000000000L;
                deadline.tv_sec += 1;
            }
            status = pthread_mutex_timedlock(&mHeader->writerLock, &deadline);
            // Its holder may have been one that ended unknown to the kernel while we waited.
            if (status == ETIMEDOUT) status = takeOverFromDead(&takenFrom);
            if (status == EBUSY) status = ETIMEDOUT;
        }
        if (status == EOWNERDEAD) {
            // Its last holder died holding it; the writer field below tells what to do.
            status = pthread_mutex_consistent(&mHeader->writerLock);
            if (status != 0) pthread_mutex_unlock(&mHeader->writerLock);
        }
        if (status == ETIMEDOUT) {
            const uint32_t holder =
                    lockWord(*mHeader).load(std::memory_order_relaxed) & FUTEX_TID_MASK;
            const uint32_t marked = mHeader->writerPid.load(std::memory_order_relaxed);
            __android_log_print(
                    ANDROID_LOG_ERROR, kTag,
                    "property area %s: cannot lock: another writer has held the lock "
                    "for more than %lld ms (thread %u holds it, %s); nothing was "
                    "written",
                    a.path().c_str(), boundMs, holder,
                    marked != 0 ? ("pid " + std::to_string(marked) + " is marked writing").c_str()
                                : "no writer is marked");
            mHeader = nullptr;
            return;
        }
        if (status != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "property area %s: cannot lock: %s",
                                a.path().c_str(), strerror(status));
            mHeader = nullptr;
            return;
        }
        const uint32_t dead = mHeader->writerPid.load(std::memory_order_relaxed);
        if (dead != 0) {
            // A writer died inside its write. Whatever it changed is whole (see PropertyArea.h);
            // advancing the serial makes every cache look again.
            changed();
        }
        if (takenFrom != 0) {
            __android_log_print(
                    ANDROID_LOG_WARN, kTag,
                    "property area %s: the writer lock named thread %u, which does "
                    "not exist; taken over%s",
                    a.path().c_str(), takenFrom,
                    dead != 0 ? " (its write is complete or absent, never partial)" : "");
        } else if (dead != 0) {
            __android_log_print(ANDROID_LOG_WARN, kTag,
                                "property area %s: a writer (pid %u) died during a write; "
                                "its change is complete or absent, never partial",
                                a.path().c_str(), dead);
        }
        mHeader->writerPid.store(static_cast<uint32_t>(getpid()), std::memory_order_relaxed);
        reachWriteStep(PropertyWriteStep::kMarked);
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
    void changed() {
        mHeader->areaSerial.fetch_add(1, std::memory_order_release);
        wakeWaiters(mHeader->areaSerial);
    }

  private:
    // When the lock word names a thread that does not exist, marks the lock as the kernel marks
    // the lock of a holder that died and takes it (EOWNERDEAD), with the thread in *takenFrom;
    // EBUSY when the holder is alive, or another writer was quicker.
    int takeOverFromDead(uint32_t* takenFrom) {
        uint32_t word = 0;
        const uint32_t holder = deadHolder(*mHeader, &word);
        if (holder == 0 || !markHolderDead(*mHeader, word)) {
            return pthread_mutex_trylock(&mHeader->writerLock);
        }
        const int status = pthread_mutex_trylock(&mHeader->writerLock);
        if (status == EOWNERDEAD) *takenFrom = holder;
        return status;
    }

    AreaHeader* mHeader;
};

int refuse(const char* name, const char* what) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot set property \"%s\": %s",
                        name == nullptr ? "(null)" : shown(name).c_str(), what);
    return -1;
}

}  // namespace

// Lock-free: threads that race to the first use each map it, one mapping is kept and the others
// undone. Out of line, so that the check of every later use stays a load and a test.
__attribute__((noinline)) PropertyArea* mapAtFirstUse() {
    PropertyArea* current = gArea.load(std::memory_order_acquire);
    if (current != nullptr || gUnusable.load(std::memory_order_acquire)) return current;
    // A property read leaves errno as it found it, also the one that maps the area (it may run
    // in a signal handler, whose caller's errno must survive).
    struct RestoreErrno {
        int value = errno;
        ~RestoreErrno() { errno = value; }
    } restoreErrno;
    std::string error;
    PropertyArea* mine = PropertyArea::open(&error);
    if (mine == nullptr) {
        if (!gUnusable.exchange(true)) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "%s; every property reads as unset and none can be set",
                                error.c_str());
        }
        return nullptr;
    }
    if (gArea.compare_exchange_strong(current, mine, std::memory_order_acq_rel)) return mine;
    mine->unmap();
    delete mine;
    return current;
}

bool sound(const PropertyArea& a, const prop_info& pi) {
    return a.nameOf(pi) != nullptr && valueSound(a, pi);
}

const char* checkedName(const PropertyArea* a, const prop_info* pi) {
    return a != nullptr && pi != nullptr && a->isEntry(pi) ? a->nameOf(*pi) : nullptr;
}

const prop_info* nthEntry(const PropertyArea& a, unsigned n) {
    const prop_info* table = a.entries();
    for (uint32_t i = 0; i < kEntryCount; ++i) {
        if (table[i].nameOffset.load(std::memory_order_acquire) == 0) continue;
        if (sound(a, table[i]) && n-- == 0) return &table[i];
    }
    return nullptr;
}

bool waitForChange(const std::atomic<uint32_t>& word, uint32_t old, uint32_t* now,
                   const timespec* relative) {
    timespec deadline{};
    if (relative != nullptr) {
        if (relative->tv_sec < 0 || relative->tv_nsec < 0 || relative->tv_nsec >= 1000000000L) {
            return false;
        }
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += relative->tv_sec;
        deadline.tv_nsec += relative->tv_nsec;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            deadline.tv_sec += 1;
        }
    }
    for (;;) {
        const uint32_t current = word.load(std::memory_order_acquire);
        if (current != old) {
            if (now != nullptr) *now = current;
            return true;
        }
        // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline; shared (no PRIVATE
        // flag), as writers in other processes wake it.
        if (syscall(SYS_futex, &word, FUTEX_WAIT_BITSET, old,
                    relative != nullptr ? &deadline : nullptr, nullptr,
                    FUTEX_BITSET_MATCH_ANY) != 0 &&
            errno == ETIMEDOUT) {
            const uint32_t last = word.load(std::memory_order_acquire);
            if (last == old) return false;
            if (now != nullptr) *now = last;
            return true;
        }
    }
}

int setProperty(const char* name, const char* value) {
    std::string reason;
    if (!isValidPropertyName(name, &reason)) return refuse(name, reason.c_str());
    if (value == nullptr) return refuse(name, "the value is null");
    const size_t valueLength = strnlen(value, kPropertyLongValueMax + 1);
    if (valueLength >= PROP_VALUE_MAX && !mayHoldLongValue(name)) {
        return refuse(name, "the value has more than 91 characters");
    }
    if (valueLength > kPropertyLongValueMax) {
        return refuse(name, ("the value has more than " + std::to_string(kPropertyLongValueMax) +
                             " characters")
                                    .c_str());
    }
    PropertyArea* a = area();
    if (a == nullptr) return -1;  // the reason was logged when the area was refused

    WriterLock lock(*a);
    if (!lock.held()) return -1;
    const size_t nameLength = strlen(name);
    const uint32_t hash = hashName(name, nameLength);
    prop_info* free = nullptr;
    std::string error;
    if (prop_info* pi = a->find(name, nameLength, hash, &free)) {
        if (!changeValue(*a, *pi, value, valueLength, &error)) {
            return refuse(name, error.c_str());
        }
    } else if (!a->add(free, name, nameLength, hash, value, valueLength, &error)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot add property \"%s\": %s",
                            shown(name).c_str(), error.c_str());
        return -1;
    }
    lock.changed();
    return 0;
}

bool clearArea() {
    PropertyArea* a = area();
    if (a == nullptr) return false;
    WriterLock lock(*a);
    if (!lock.held()) return false;
    prop_info* table = a->entries();
    std::string error;
    for (uint32_t i = 0; i < kEntryCount; ++i) {
        if (a->nameOf(table[i]) != nullptr) changeValue(*a, table[i], "", 0, &error);
    }
    lock.changed();
    return true;
}

}  // namespace details

bool isValidPropertyName(const char* name, std::string* reason) {
    auto no = [reason](std::string why) {
        if (reason != nullptr) *reason = std::move(why);
        return false;
    };
    if (name == nullptr || name[0] == '\0') return no("the name is empty");
    // No limit of its own on the length: the area's name pool has the last word.
    const size_t length = strlen(name);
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

std::chrono::milliseconds setPropertyWriterLockBound(std::chrono::milliseconds bound) {
    return std::chrono::milliseconds(details::gLockBoundMs.exchange(bound.count()));
}

}  // namespace host
}  // namespace android
