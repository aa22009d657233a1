// The capture hook. A message may be logged by a signal handler that interrupted a thread in the
// middle of logging, so delivery must neither wait for a lock nor call malloc:
//  - Each capture appends its messages to an arena of its own, mapped once when the capture is
//    made. A writer reserves room with one atomic add, copies the message in and then marks the
//    record ready with a release store; readers walk the records in order and stop at the first
//    one that is not ready yet. The arena is never reused, so a record never moves.
//  - The live captures sit in a fixed table of slots. A writer announces itself in a slot's
//    count of users before it loads the slot's capture; a capture that goes away empties its slot
//    and then waits for the slot's users to leave before it unmaps its arena.
//  - Waiters sleep on a futex word that every delivery bumps; a futex wake is a plain system
//    call.

#include <errno.h>
#include <linux/futex.h>
#include <log/HostLogCapture.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>

#include "CaptureRegistry.h"

namespace android {
namespace host {

namespace {

// Room for the messages of one capture. Only the pages written are ever backed by memory.
constexpr size_t kArenaSize = size_t{256} << 20;
constexpr size_t kMaxCaptures = 64;

// One message in an arena, followed by its tag and its text, each NUL-terminated.
struct RecordHeader {
    uint32_t ready;  // accessed atomically: 1 once everything else is written
    int32_t prio;
    uint32_t tagLength;
    uint32_t messageLength;
    uint64_t size;  // of the whole record, header included, a multiple of 8
};

void writeAll(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const struct timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

namespace details {

struct CaptureSink {
    unsigned char* arena = nullptr;
    std::atomic<size_t> reserved{0};     // bytes handed out to writers
    std::atomic<size_t> start{0};        // offset of the first record not cleared
    std::atomic<uint32_t> published{0};  // futex word, bumped after each record
    std::atomic<uint32_t> waiters{0};

    void append(int prio, const char* tag, const char* message, size_t messageLength) {
        const size_t tagLength = strlen(tag);
        const size_t size =
                (sizeof(RecordHeader) + tagLength + 1 + messageLength + 1 + 7) & ~size_t{7};
        const size_t offset = reserved.fetch_add(size, std::memory_order_relaxed);
        if (offset + size > kArenaSize) {
            writeAll("LogCapture: a capture received more than 256 MiB of messages\n");
            abort();
        }
        unsigned char* at = arena + offset;
        RecordHeader* header = reinterpret_cast<RecordHeader*>(at);
        header->prio = prio;
        header->tagLength = static_cast<uint32_t>(tagLength);
        header->messageLength = static_cast<uint32_t>(messageLength);
        header->size = size;
        char* text = reinterpret_cast<char*>(at + sizeof(RecordHeader));
        memcpy(text, tag, tagLength + 1);
        memcpy(text + tagLength + 1, message, messageLength);
        text[tagLength + 1 + messageLength] = '\0';
        __atomic_store_n(&header->ready, 1u, __ATOMIC_RELEASE);
        published.fetch_add(1);
        if (waiters.load() != 0) futex(&published, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
    }

    // Calls fn(prio, tag, tagLength, message, messageLength) for each ready record in order from
    // `start`; returns the offset after the last one visited.
    template <typename Fn>
    size_t forEach(Fn&& fn) const {
        size_t offset = start.load(std::memory_order_acquire);
        const size_t end = reserved.load(std::memory_order_acquire);
        while (offset + sizeof(RecordHeader) <= end && offset < kArenaSize) {
            const unsigned char* at = arena + offset;
            const RecordHeader* header = reinterpret_cast<const RecordHeader*>(at);
            if (__atomic_load_n(&header->ready, __ATOMIC_ACQUIRE) == 0) break;
            const char* text = reinterpret_cast<const char*>(at + sizeof(RecordHeader));
            fn(header->prio, text, header->tagLength, text + header->tagLength + 1,
               header->messageLength);
            offset += header->size;
        }
        return offset;
    }

    size_t count(int prio, std::string_view tag, std::string_view message) const {
        size_t n = 0;
        forEach([&](int p, const char* t, size_t tl, const char* m, size_t ml) {
            if (p == prio && std::string_view(t, tl) == tag && std::string_view(m, ml) == message) {
                ++n;
            }
        });
        return n;
    }
};

}  // namespace details

namespace {

struct Slot {
    std::atomic<details::CaptureSink*> sink{nullptr};
    std::atomic<uint32_t> users{0};
};

// Constant-initialised: usable before any constructor runs and after every destructor.
Slot gSlots[kMaxCaptures];
std::atomic<size_t> gLive{0};
// Serialises making and ending captures; delivery never takes it.
std::mutex gSlotsMutex;

}  // namespace

namespace details {

bool capturesActive() { return gLive.load(std::memory_order_acquire) != 0; }

void deliverToCaptures(int prio, const char* tag, const char* message, size_t length) {
    if (gLive.load(std::memory_order_acquire) == 0) return;
    for (Slot& slot : gSlots) {
        if (slot.sink.load(std::memory_order_relaxed) == nullptr) continue;
        // Announced before the capture is loaded; see ~LogCapture.
        slot.users.fetch_add(1);
        if (CaptureSink* sink = slot.sink.load()) sink->append(prio, tag, message, length);
        slot.users.fetch_sub(1);
    }
}

}  // namespace details

LogCapture::LogCapture() : mSink(std::make_unique<details::CaptureSink>()) {
    void* arena = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (arena == MAP_FAILED) {
        writeAll("LogCapture: cannot map an arena\n");
        abort();
    }
    mSink->arena = static_cast<unsigned char*>(arena);
    std::lock_guard<std::mutex> lock(gSlotsMutex);
    for (Slot& slot : gSlots) {
        if (slot.sink.load() == nullptr) {
            slot.sink.store(mSink.get());
            gLive.fetch_add(1);
            return;
        }
    }
    writeAll("LogCapture: too many captures live at once\n");
    abort();
}

LogCapture::~LogCapture() {
    {
        std::lock_guard<std::mutex> lock(gSlotsMutex);
        for (Slot& slot : gSlots) {
            if (slot.sink.load() != mSink.get()) continue;
            slot.sink.store(nullptr);
            gLive.fetch_sub(1);
            // A writer that loaded this capture announced itself first, so it is counted here
            // until it is done with the arena. Its copy is short and never waits.
            while (slot.users.load() != 0) sched_yield();
            break;
        }
    }
    munmap(mSink->arena, kArenaSize);
}

std::vector<LogLine> LogCapture::lines() const {
    std::vector<LogLine> lines;
    mSink->forEach([&](int prio, const char* tag, size_t tagLength, const char* message,
                       size_t messageLength) {
        lines.push_back(
                LogLine{prio, std::string(tag, tagLength), std::string(message, messageLength)});
    });
    return lines;
}

size_t LogCapture::count(int prio, std::string_view tag, std::string_view message) const {
    return mSink->count(prio, tag, message);
}

bool LogCapture::contains(int prio, std::string_view tag, std::string_view message) const {
    return count(prio, tag, message) != 0;
}

bool LogCapture::waitFor(int prio, std::string_view tag, std::string_view message,
                         std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const uint32_t seen = mSink->published.load();
        if (mSink->count(prio, tag, message) != 0) return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        struct timespec wait;
        wait.tv_sec = static_cast<time_t>(nanos / 1000000000);
        wait.tv_nsec = static_cast<long>(nanos % 1000000000);
        mSink->waiters.fetch_add(1);
        if (mSink->published.load() == seen) {
            futex(&mSink->published, FUTEX_WAIT_PRIVATE, seen, &wait);
        }
        mSink->waiters.fetch_sub(1);
    }
}

void LogCapture::clear() {
    mSink->start.store(mSink->forEach([](int, const char*, size_t, const char*, size_t) {}),
                       std::memory_order_release);
}

}  // namespace host
}  // namespace android
