#include <log/HostLogCapture.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "CaptureRegistry.h"

namespace android {
namespace host {

namespace details {

struct CaptureSink {
    mutable std::mutex mutex;
    mutable std::condition_variable received;
    std::vector<LogLine> lines;  // guarded by mutex

    size_t countLocked(int prio, std::string_view tag, std::string_view message) const {
        size_t n = 0;
        for (const LogLine& line : lines) {
            if (line.prio == prio && line.tag == tag && line.message == message) ++n;
        }
        return n;
    }
};

}  // namespace details

namespace {

// The live captures. A sink is in `sinks` from the end of its capture's constructor to the
// start of its destructor; delivery holds `mutex` while it touches a sink, so a sink is never
// used after its capture is gone. `live` mirrors sinks.size() for the lock-free fast path.
struct Registry {
    std::mutex mutex;
    std::vector<details::CaptureSink*> sinks;
    std::atomic<size_t> live{0};
};

Registry& registry() {
    // Never destroyed: threads may still log while the process runs its exit handlers.
    static Registry* const gRegistry = new Registry;
    return *gRegistry;
}

}  // namespace

namespace details {

bool capturesActive() { return registry().live.load(std::memory_order_acquire) != 0; }

void deliverToCaptures(int prio, const char* tag, const char* message) {
    Registry& r = registry();
    if (r.live.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> registryLock(r.mutex);
    for (CaptureSink* sink : r.sinks) {
        {
            std::lock_guard<std::mutex> lock(sink->mutex);
            sink->lines.push_back(LogLine{prio, tag, message});
        }
        sink->received.notify_all();
    }
}

}  // namespace details

LogCapture::LogCapture() : mSink(std::make_unique<details::CaptureSink>()) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.sinks.push_back(mSink.get());
    r.live.store(r.sinks.size(), std::memory_order_release);
}

LogCapture::~LogCapture() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.sinks.begin(); it != r.sinks.end(); ++it) {
        if (*it == mSink.get()) {
            r.sinks.erase(it);
            break;
        }
    }
    r.live.store(r.sinks.size(), std::memory_order_release);
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mSink->mutex);
    return mSink->lines;
}

size_t LogCapture::count(int prio, std::string_view tag, std::string_view message) const {
    std::lock_guard<std::mutex> lock(mSink->mutex);
    return mSink->countLocked(prio, tag, message);
}

bool LogCapture::contains(int prio, std::string_view tag, std::string_view message) const {
    return count(prio, tag, message) != 0;
}

bool LogCapture::waitFor(int prio, std::string_view tag, std::string_view message,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mSink->mutex);
    return mSink->received.wait_for(lock, timeout,
                                    [&] { return mSink->countLocked(prio, tag, message) != 0; });
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mSink->mutex);
    mSink->lines.clear();
}

}  // namespace host
}  // namespace android
