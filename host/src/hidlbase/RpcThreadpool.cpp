// configureRpcThreadpool, joinRpcThreadpool and the pool of runtime threads behind them.

#define LOG_TAG "HidlTransport"

#include "RpcThreadpool.h"

#include <errno.h>
#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "DeathLinks.h"
#include "RuntimeThread.h"

namespace android {
namespace hardware {
namespace host {
namespace details {

using ::android::hardware::details::startDeathNotifier;
using ::android::hardware::details::startRuntimeThread;

namespace {

using Clock = std::chrono::steady_clock;

// Calls a process without a configured thread pool serves at once (its callbacks).
constexpr size_t kDefaultThreads = 4;
// After a thread failed to start, how long the pool makes do with the threads it has.
constexpr auto kStartRetry = std::chrono::seconds(1);
// The epoll key of the pool's own wake-up eventfd.
constexpr uint64_t kWakeKey = 0;

}  // namespace

struct RpcThreadpool::State {
    struct Entry {
        int fd;
        sp<RefBase> keep;
        Watched* watched;
    };

    // Threads of the pool waiting in epoll_wait: when none is left, a thread that takes a call
    // starts another, up to the limit.
    std::atomic<int> waiting{0};

    std::mutex lock;  // guards the members below
    size_t limit = kDefaultThreads;
    bool configured = false;
    size_t threads = 0;  // threads of the pool, the joined one included
    Clock::time_point noStartsBefore{};
    std::deque<IncomingCall> queue;
    int epoll = -1;
    int wake = -1;  // eventfd, one-shot in `epoll`: a queued call or an earlier deadline
    uint64_t nextKey = 1;
    std::unordered_map<uint64_t, Entry> entries;
    std::multimap<Clock::time_point, uint64_t> deadlines;

    // Starts one more thread unless the limit is reached or starting failed a moment ago.
    void spawnLocked();
    void wakeOne() {
        const uint64_t one = 1;
        (void)!write(wake, &one, sizeof(one));
    }
    // Runs the deadlines that passed; returns the epoll timeout until the next one.
    int runDeadlines();
    void run();
};

RpcThreadpool::RpcThreadpool() : mState(new State) {}

RpcThreadpool& RpcThreadpool::get() {
    // Never destroyed: a death recipient may end the process with exit() on a runtime thread
    // while other runtime threads still use the pool.
    static RpcThreadpool* const gPool = new RpcThreadpool;
    return *gPool;
}

void RpcThreadpool::configure(size_t threads) {
    std::lock_guard<std::mutex> guard(mState->lock);
    mState->limit = threads > 0 ? threads : 1;
    mState->configured = true;
}

bool RpcThreadpool::configured() const {
    std::lock_guard<std::mutex> guard(mState->lock);
    return mState->configured;
}

size_t RpcThreadpool::limit() {
    std::lock_guard<std::mutex> guard(mState->lock);
    return mState->limit;
}

void RpcThreadpool::State::spawnLocked() {
    if (threads >= limit || Clock::now() < noStartsBefore) return;
    if (!startRuntimeThread("an incoming call", [this] { run(); })) {
        noStartsBefore = Clock::now() + kStartRetry;
        return;
    }
    ++threads;
}

bool RpcThreadpool::start() {
    if (!startDeathNotifier()) return false;
    State& s = *mState;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.epoll < 0) {
        const int epoll = epoll_create1(EPOLL_CLOEXEC);
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.u64 = kWakeKey;
        if (epoll < 0 || wake < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event) != 0) {
            ALOGE("cannot watch connections: %s", strerror(errno));
            if (epoll >= 0) close(epoll);
            if (wake >= 0) close(wake);
            return false;
        }
        s.epoll = epoll;
        s.wake = wake;
    }
    if (s.threads == 0) {
        s.noStartsBefore = Clock::time_point{};
        s.spawnLocked();
    }
    return s.threads > 0;
}

uint64_t RpcThreadpool::watch(int fd, uint32_t events, const sp<RefBase>& keep, Watched* watched) {
    State& s = *mState;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.epoll < 0) return 0;
    const uint64_t key = s.nextKey++;
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.u64 = key;
    s.entries.emplace(key, State::Entry{fd, keep, watched});
    if (epoll_ctl(s.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        ALOGE("cannot watch a connection: %s", strerror(errno));
        s.entries.erase(key);
        return 0;
    }
    return key;
}

void RpcThreadpool::arm(int fd, uint64_t key, uint32_t events) {
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.u64 = key;
    (void)epoll_ctl(mState->epoll, EPOLL_CTL_MOD, fd, &event);
}

void RpcThreadpool::unwatch(int fd, uint64_t key) {
    sp<RefBase> dropped;  // after the lock: it may be the last reference
    State& s = *mState;
    std::lock_guard<std::mutex> guard(s.lock);
    (void)epoll_ctl(s.epoll, EPOLL_CTL_DEL, fd, nullptr);
    auto found = s.entries.find(key);
    if (found == s.entries.end()) return;
    dropped = std::move(found->second.keep);
    s.entries.erase(found);
}

void RpcThreadpool::setDeadline(uint64_t key, Clock::time_point when) {
    State& s = *mState;
    std::lock_guard<std::mutex> guard(s.lock);
    const bool earliest = s.deadlines.empty() || when < s.deadlines.begin()->first;
    s.deadlines.emplace(when, key);
    if (earliest) s.wakeOne();  // so that a waiting thread shortens its wait
}

void RpcThreadpool::queueCall(IncomingCall call) {
    State& s = *mState;
    std::lock_guard<std::mutex> guard(s.lock);
    s.queue.push_back(std::move(call));
    if (s.waiting.load() == 0) s.spawnLocked();
    s.wakeOne();
}

int RpcThreadpool::State::runDeadlines() {
    std::vector<std::pair<sp<RefBase>, Watched*>> due;
    int timeout = -1;
    {
        std::lock_guard<std::mutex> guard(lock);
        const Clock::time_point now = Clock::now();
        while (!deadlines.empty() && deadlines.begin()->first <= now) {
            auto found = entries.find(deadlines.begin()->second);
            if (found != entries.end()) due.emplace_back(found->second.keep, found->second.watched);
            deadlines.erase(deadlines.begin());
        }
        if (!deadlines.empty()) {
            const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(deadlines.begin()->first - now);
            timeout = static_cast<int>(std::min<long long>(wait.count(), 60 * 1000));
        }
    }
    for (auto& entry : due) entry.second->onDeadline();
    return due.empty() ? timeout : 0;
}

void RpcThreadpool::State::run() {
    for (;;) {
        IncomingCall call;
        bool got = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!queue.empty()) {
                call = std::move(queue.front());
                queue.pop_front();
                if (!queue.empty()) wakeOne();
                if (waiting.load() == 0) spawnLocked();
                got = true;
            }
        }
        if (!got) {
            const int timeout = runDeadlines();
            if (timeout == 0) continue;
            epoll_event event{};
            waiting.fetch_add(1);
            const int ready = epoll_wait(epoll, &event, 1, timeout);
            waiting.fetch_sub(1);
            if (ready <= 0) continue;  // a deadline, or EINTR
            if (event.data.u64 == kWakeKey) {
                uint64_t count;
                (void)!read(wake, &count, sizeof(count));
                epoll_event again{};
                again.events = EPOLLIN | EPOLLONESHOT;
                again.data.u64 = kWakeKey;
                (void)epoll_ctl(epoll, EPOLL_CTL_MOD, wake, &again);
                continue;
            }
            sp<RefBase> keep;
            Watched* watched = nullptr;
            {
                std::lock_guard<std::mutex> guard(lock);
                auto found = entries.find(event.data.u64);
                if (found == entries.end()) continue;
                keep = found->second.keep;
                watched = found->second.watched;
            }
            if (!watched->onReady(event.events, &call)) continue;
            keep.clear();
            // Somebody must go on waiting for the other sockets while this thread serves.
            if (waiting.load() == 0) {
                std::lock_guard<std::mutex> guard(lock);
                spawnLocked();
            }
        }
        Watched* server = call.server;
        server->serve(call);
    }
}

void RpcThreadpool::join() {
    {
        std::lock_guard<std::mutex> guard(mState->lock);
        ++mState->threads;
    }
    mState->run();
    for (;;) pause();  // not reached
}

}  // namespace details
}  // namespace host

void configureRpcThreadpool(size_t maxThreads, bool /*callerWillJoin*/) {
    host::details::RpcThreadpool::get().configure(maxThreads);
}

void joinRpcThreadpool() {
    host::details::RpcThreadpool& pool = host::details::RpcThreadpool::get();
    if (!pool.start()) {
        // Nothing to join: the calling thread only stays, as the caller expects.
        for (;;) pause();
    }
    pool.join();
}

}  // namespace hardware
}  // namespace android
