// The platform's property interface over the shared area of PropertyArea.h: the value protocol
// (serials, consistent copies, waiting for a change), the writer lock and the C API.

#define _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_
#include <errno.h>
#include <linux/futex.h>
#include <log/log.h>
#include <pthread.h>
#include <signal.h>
#include <sys/_system_properties.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "PropertyArea.h"

using namespace android::host::details;
using android::host::PropertyReadStep;
using android::host::PropertyWriteStep;

namespace {

constexpr char kTag[] = "properties";

// What __system_property_get() and __system_property_read() give for a value too long for
// their buffer, as on a device.
constexpr char kLongValueText[] = "Must use __system_property_read_callback() to read";
static_assert(sizeof(kLongValueText) <= PROP_VALUE_MAX, "the text must fit a value buffer");

// The area of this process, published once (release) and never freed or replaced.
std::atomic<PropertyArea*> gArea{nullptr};
std::atomic<bool> gUnusable{false};

// The test hooks of <cutils/HostProperties.h>. A hook's function and cookie are stored before
// its step (release); whoever takes the step back to kNone (acquire) runs the hook, once.
std::atomic<int> gKillStep{0};
std::atomic<int> gWriteHookStep{0};
std::atomic<void (*)(void*)> gWriteHook{nullptr};
std::atomic<void*> gWriteHookCookie{nullptr};
std::atomic<int> gReadHookStep{0};
std::atomic<void (*)(void*)> gReadHook{nullptr};
std::atomic<void*> gReadHookCookie{nullptr};
std::atomic<const char*> gReadHookName{nullptr};

std::atomic<long long> gLockBoundMs{10000};

void runHook(std::atomic<int>& armed, int step, std::atomic<void (*)(void*)>& hook,
             std::atomic<void*>& cookie) {
    int expected = step;
    if (armed.load(std::memory_order_relaxed) != step ||
        !armed.compare_exchange_strong(expected, 0, std::memory_order_acquire)) {
        return;
    }
    void (*function)(void*) = hook.load(std::memory_order_relaxed);
    if (function != nullptr) function(cookie.load(std::memory_order_relaxed));
}

__attribute__((noinline)) void readStepArmed(PropertyReadStep step, const PropertyArea& a,
                                             const prop_info& pi) {
    if (gReadHookStep.load(std::memory_order_acquire) != static_cast<int>(step)) return;
    const char* only = gReadHookName.load(std::memory_order_relaxed);
    const char* name = a.nameOf(pi);
    if (only != nullptr && (name == nullptr || strcmp(only, name) != 0)) return;
    runHook(gReadHookStep, static_cast<int>(step), gReadHook, gReadHookCookie);
}

inline void reachReadStep(PropertyReadStep step, const PropertyArea& a, const prop_info& pi) {
    if (gReadHookStep.load(std::memory_order_relaxed) == 0) return;  // the common case
    readStepArmed(step, a, pi);
}

void wakeWaiters(const std::atomic<uint32_t>& word) {
    syscall(SYS_futex, &word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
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

// Maps the area at the first use; null when it cannot be used. Lock-free: threads that race to
// the first use each map it, one mapping is kept and the others undone. Out of line, so that the
// check of every later use stays a load and a test.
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

// The area of this process; null when it cannot be used.
inline PropertyArea* area() {
    PropertyArea* current = gArea.load(std::memory_order_acquire);
    return current != nullptr ? current : mapAtFirstUse();
}

// Whether the value in force of a published entry lies inside the area. A writer may repair a
// damaged value by setting it again; until then the entry reads as absent.
bool valueSound(const PropertyArea& a, const prop_info& pi) {
    for (;;) {
        const uint32_t before = pi.serial.load(std::memory_order_acquire);
        const ValueSlot& slot = pi.slots[(before >> 1) & 1];
        const bool sound = a.valueWords(slot, slot.length.load(std::memory_order_acquire));
        if (pi.serial.load(std::memory_order_acquire) == before) return sound;
    }
}

// Whether a published entry is whole: its name and its value lie inside the area.
bool sound(const PropertyArea& a, const prop_info& pi) {
    return a.nameOf(pi) != nullptr && valueSound(a, pi);
}

// The published, sound entry `pi` of the mapped area with its name; null name when it is not.
const char* checkedName(const PropertyArea* a, const prop_info* pi) {
    return a != nullptr && pi != nullptr && a->isEntry(pi) ? a->nameOf(*pi) : nullptr;
}

struct ValueCopy {
    uint32_t serial;
    uint32_t length;  // of the whole value; when it does not fit the buffer, nothing was copied
};

// Takes a consistent copy of the value in force into `out` (`capacity` bytes, NUL-terminated
// when the value fits). False when the entry is damaged: it then reads as absent.
bool readValue(const PropertyArea& a, const prop_info& pi, char* out, size_t capacity,
               ValueCopy* copy) {
    for (;;) {
        // The serial first: the copy is good only if no change was published since.
        const uint32_t before = pi.serial.load(std::memory_order_acquire);
        reachReadStep(PropertyReadStep::kSerialTaken, a, pi);
        const ValueSlot& slot = pi.slots[(before >> 1) & 1];
        const uint32_t length = slot.length.load(std::memory_order_acquire);
        const std::atomic<uint64_t>* words = a.valueWords(slot, length);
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
        reachReadStep(PropertyReadStep::kValueCopied, a, pi);
        if (pi.serial.load(std::memory_order_acquire) != before) continue;  // a change came
        if (words == nullptr) return false;
        if (fits) out[length] = '\0';
        copy->serial = before;
        copy->length = length;
        reachReadStep(PropertyReadStep::kValueRead, a, pi);
        return true;
    }
}

// Waits until `word` differs from `old`, at most `relative` (null: for ever).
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

// The writer's exclusive hold on the area: its lock, taken within the bound.
class WriterLock {
  public:
    explicit WriterLock(const PropertyArea& a) : mHeader(a.header()) {
        const long long boundMs = gLockBoundMs.load(std::memory_order_relaxed);
        // Free, or left by a dead holder, the lock is taken at once, without a system call; only
        // a lock held by a live writer (or by a thread id that names none) is waited for.
        int status = pthread_mutex_trylock(&mHeader->writerLock);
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
        }
        if (status == EOWNERDEAD) {
            // Its last holder died holding it; the writer field below tells what to do.
            status = pthread_mutex_consistent(&mHeader->writerLock);
            if (status != 0) pthread_mutex_unlock(&mHeader->writerLock);
        }
        if (status == ETIMEDOUT) {
            const uint32_t marked = mHeader->writerPid.load(std::memory_order_relaxed);
            __android_log_print(
                    ANDROID_LOG_ERROR, kTag,
                    "property area %s: cannot lock: another writer has held the lock for more "
                    "than %lld ms (%s); nothing was written",
                    a.path().c_str(), boundMs,
                    marked != 0 ? ("pid " + std::to_string(marked) + " is marked writing").c_str()
                                : "no writer is marked: the lock word names a thread that will "
                                  "never release it");
            mHeader = nullptr;
            return;
        }
        if (status != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "property area %s: cannot lock: %s",
                                a.path().c_str(), strerror(status));
            mHeader = nullptr;
            return;
        }
        if (const uint32_t dead = mHeader->writerPid.load(std::memory_order_relaxed); dead != 0) {
            // A writer died inside its write. Whatever it changed is whole (see PropertyArea.h);
            // advancing the serial makes every cache look again.
            changed();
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
    AreaHeader* mHeader;
};

// Puts `value` in force in an entry readers may already see. Writer.
bool changeValue(PropertyArea& a, prop_info& pi, const char* value, size_t length,
                 std::string* error) {
    const uint32_t serial = pi.serial.load(std::memory_order_relaxed);
    if (!a.writeSlot(pi.slots[1 - ((serial >> 1) & 1)], value, length, error)) return false;
    reachWriteStep(PropertyWriteStep::kValueWritten);
    pi.serial.store(serial + 2, std::memory_order_release);
    wakeWaiters(pi.serial);
    reachWriteStep(PropertyWriteStep::kValuePublished);
    return true;
}

int refuse(const char* name, const char* what) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot set property \"%s\": %s",
                        name == nullptr ? "(null)" : shown(name).c_str(), what);
    return -1;
}

// The n-th sound entry of the table, or null.
const prop_info* nthEntry(const PropertyArea& a, unsigned n) {
    const prop_info* table = a.entries();
    for (uint32_t i = 0; i < kEntryCount; ++i) {
        if (table[i].nameOffset.load(std::memory_order_acquire) == 0) continue;
        if (sound(a, table[i]) && n-- == 0) return &table[i];
    }
    return nullptr;
}

// Reads a value of any length for __system_property_read_callback. Out of line: its buffer is
// large, and only long values need it.
__attribute__((noinline)) void readWholeValue(
        const PropertyArea& a, const prop_info& pi, const char* name,
        void (*callback)(void*, const char*, const char*, uint32_t), void* cookie) {
    char value[android::host::kPropertyLongValueMax + 1];
    ValueCopy copy;
    if (readValue(a, pi, value, sizeof(value), &copy)) callback(cookie, name, value, copy.serial);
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

void onPropertyWriteStep(PropertyWriteStep step, void (*hook)(void*), void* cookie) {
    gWriteHookStep.store(0, std::memory_order_relaxed);
    gWriteHook.store(hook, std::memory_order_relaxed);
    gWriteHookCookie.store(cookie, std::memory_order_relaxed);
    gWriteHookStep.store(hook != nullptr ? static_cast<int>(step) : 0, std::memory_order_release);
}

void onPropertyReadStep(PropertyReadStep step, const char* name, void (*hook)(void*),
                        void* cookie) {
    gReadHookStep.store(0, std::memory_order_relaxed);
    gReadHookName.store(name, std::memory_order_relaxed);
    gReadHook.store(hook, std::memory_order_relaxed);
    gReadHookCookie.store(cookie, std::memory_order_relaxed);
    gReadHookStep.store(hook != nullptr ? static_cast<int>(step) : 0, std::memory_order_release);
}

std::chrono::milliseconds setPropertyWriterLockBound(std::chrono::milliseconds bound) {
    return std::chrono::milliseconds(gLockBoundMs.exchange(bound.count()));
}

namespace details {

void reachWriteStep(PropertyWriteStep step) {
    if (gKillStep.load(std::memory_order_relaxed) == static_cast<int>(step)) raise(SIGKILL);
    if (gWriteHookStep.load(std::memory_order_relaxed) == 0) return;
    runHook(gWriteHookStep, static_cast<int>(step), gWriteHook, gWriteHookCookie);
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
}  // namespace host
}  // namespace android

extern "C" const prop_info* __system_property_find(const char* name) {
    const PropertyArea* a = area();
    if (a == nullptr || name == nullptr) return nullptr;
    const size_t length = strlen(name);
    const prop_info* pi = a->find(name, length, hashName(name, length), nullptr);
    return pi != nullptr && valueSound(*a, *pi) ? pi : nullptr;
}

extern "C" const prop_info* __system_property_find_nth(unsigned n) {
    const PropertyArea* a = area();
    return a == nullptr ? nullptr : nthEntry(*a, n);
}

extern "C" void __system_property_read_callback(const prop_info* pi,
                                                void (*callback)(void* cookie, const char* name,
                                                                 const char* value,
                                                                 uint32_t serial),
                                                void* cookie) {
    const PropertyArea* a = gArea.load(std::memory_order_acquire);
    const char* name = checkedName(a, pi);
    if (name == nullptr) return;  // not an entry of the area, or damaged: absent
    char value[PROP_VALUE_MAX];
    ValueCopy copy;
    if (!readValue(*a, *pi, value, sizeof(value), &copy)) return;
    if (copy.length < sizeof(value)) {
        callback(cookie, name, value, copy.serial);
    } else {
        readWholeValue(*a, *pi, name, callback, cookie);
    }
}

namespace {

// The value of an entry into `value` (PROP_VALUE_MAX bytes), a long one as the fixed text, and
// its length; false, with "", when the entry is damaged.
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

}  // namespace

extern "C" int __system_property_read(const prop_info* pi, char* name, char* value) {
    const PropertyArea* a = gArea.load(std::memory_order_acquire);
    const char* found = checkedName(a, pi);
    int length = 0;
    if (found == nullptr || !readShortValue(*a, *pi, value, &length)) {
        if (name != nullptr) name[0] = '\0';
        value[0] = '\0';
        return 0;
    }
    if (name != nullptr) {
        const size_t nameLength = strnlen(found, PROP_NAME_MAX - 1);
        memcpy(name, found, nameLength);
        name[nameLength] = '\0';
    }
    return length;
}

extern "C" int __system_property_get(const char* name, char* value) {
    const PropertyArea* a = area();
    const prop_info* pi = nullptr;
    if (a != nullptr && name != nullptr) {
        const size_t length = strlen(name);
        pi = a->find(name, length, hashName(name, length), nullptr);
    }
    if (pi == nullptr) {
        value[0] = '\0';
        return 0;
    }
    int length = 0;
    readShortValue(*a, *pi, value, &length);
    return length;
}

extern "C" uint32_t __system_property_serial(const prop_info* pi) {
    return pi->serial.load(std::memory_order_acquire);
}

extern "C" uint32_t __system_property_area_serial(void) {
    const PropertyArea* a = area();
    return a == nullptr ? 0 : a->header()->areaSerial.load(std::memory_order_acquire);
}

extern "C" bool __system_property_wait(const prop_info* pi, uint32_t old_serial,
                                       uint32_t* new_serial, const struct timespec* timeout) {
    const PropertyArea* a = area();
    if (a == nullptr) return false;  // nothing can ever change
    if (pi == nullptr)
        return waitForChange(a->header()->areaSerial, old_serial, new_serial, timeout);
    if (!a->isEntry(pi)) return false;
    return waitForChange(pi->serial, old_serial, new_serial, timeout);
}

extern "C" uint32_t __system_property_wait_any(uint32_t old_serial) {
    uint32_t now = old_serial;
    __system_property_wait(nullptr, old_serial, &now, nullptr);
    return now;
}

extern "C" int __system_property_set(const char* name, const char* value) {
    std::string reason;
    if (!android::host::isValidPropertyName(name, &reason)) return refuse(name, reason.c_str());
    if (value == nullptr) return refuse(name, "the value is null");
    const size_t valueLength = strnlen(value, android::host::kPropertyLongValueMax + 1);
    if (valueLength >= PROP_VALUE_MAX && !mayHoldLongValue(name)) {
        return refuse(name, "the value has more than 91 characters");
    }
    if (valueLength > android::host::kPropertyLongValueMax) {
        return refuse(name, ("the value has more than " +
                             std::to_string(android::host::kPropertyLongValueMax) + " characters")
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

extern "C" int __system_property_foreach(void (*callback)(const prop_info* pi, void* cookie),
                                         void* cookie) {
    const PropertyArea* a = area();
    if (a == nullptr) return -1;
    const prop_info* table = a->entries();
    for (uint32_t i = 0; i < kEntryCount; ++i) {
        if (table[i].nameOffset.load(std::memory_order_acquire) == 0) continue;
        if (sound(*a, table[i])) callback(&table[i], cookie);
    }
    return 0;
}
