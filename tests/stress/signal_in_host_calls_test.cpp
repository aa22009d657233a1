// Handled signals that land on threads in the middle of the host's own calls: inside the log
// (with a capture live), inside a property read and inside a service call. A handler that logs
// must never wait for something the interrupted thread holds. Each signal's handler reports its
// end through a pipe, and the sender waits for it with a generous bound: a hang detector, not a
// measurement. Each test runs in a child process, so a handler stuck for good fails the test
// instead of blocking it.

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <log/HostLogCapture.h>
#include <log/log.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "bounded_wait.h"
#include "kiv_file_agent.h"

namespace kivtest {
namespace {

using ::android::sp;
using ::android::hardware::Return;

constexpr char kTag[] = "signal_stress";
constexpr int kHangBoundMs = 20000;

// The write end of the pipe through which each handler reports that it finished.
std::atomic<int> gDoneFd{-1};

void reportDone() {
    const char byte = 1;
    ssize_t ignored = write(gDoneFd.load(), &byte, 1);
    (void)ignored;
}

// Waits for one handler's report; false when none came within the bound.
bool waitForHandler(int readFd) {
    struct pollfd fd = {readFd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&fd, 1, kHangBoundMs);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) return false;
    char byte;
    return read(readFd, &byte, 1) == 1;
}

// A service whose operations do what a real one might while a signal lands: log and read a
// property. It keeps no lock, so a withdrawal from a handler may re-enter it on the same thread.
class BusyKivsyshal : public hal::V1_2::IKivsyshal {
  public:
    Return<int32_t> kivfagent_upload_request_sys_hal(
            const hal::V1_0::YurnFileAgentUpload&) override {
        return work();
    }
    Return<int32_t> kivfagent_initialize_sys_hal(
            const hal::V1_0::YurnFileAgentInit& init,
            const sp<hal::V1_2::IKivsyshalCallback>&) override {
        if (init.initText.empty()) ++mWithdrawals;
        return work();
    }
    Return<int32_t> kivfagent_start_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest&) override {
        return work();
    }
    Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest&) override {
        return work();
    }

    int withdrawals() const { return mWithdrawals; }

  private:
    int32_t work() {
        char value[PROPERTY_VALUE_MAX];
        property_get("vendor.signal.stress", value, "none");
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "service working, property %s, call %d", value,
                            ++mCalls);
        return 0;
    }

    std::atomic<int> mWithdrawals{0};
    std::atomic<int> mCalls{0};
};

// Threads that stay inside one kind of host call until told to stop. Each makes at most
// kCallsPerSignal calls per signal sent so far (counted by nextSignal()), so that what they log
// grows with the number of signals, not with the time their handlers take; one that is ahead
// waits for the next signal. For 2000 signals, three threads that log put at most some 170 MB
// into a capture, which takes 256 MiB.
class Workers {
  public:
    static constexpr long kCallsPerSignal = 250;

    ~Workers() { stop(); }

    // Returns once every new thread is inside its calls, past its own start; false when they
    // are not within the bound.
    bool start(std::function<void(int)> body, int count) {
        const size_t running = mRunning + static_cast<size_t>(count);
        for (int i = 0; i < count; ++i) {
            mThreads.emplace_back([this, body, i] {
                for (long calls = 0;; ++calls) {
                    if (calls == 1) {
                        std::lock_guard<std::mutex> lock(mLock);
                        ++mRunning;
                        mChanged.notify_all();
                    }
                    if (calls >= kCallsPerSignal * (mSignals.load() + 1)) {
                        std::unique_lock<std::mutex> lock(mLock);
                        mChanged.wait(lock, [&] {
                            return mStop || calls < kCallsPerSignal * (mSignals + 1);
                        });
                    }
                    if (mStop.load(std::memory_order_relaxed)) return;
                    body(i);
                }
            });
        }
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(kHangBoundMs),
                                 [&] { return mRunning == running; });
    }
    void nextSignal() {
        std::lock_guard<std::mutex> lock(mLock);
        ++mSignals;
        mChanged.notify_all();
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mStop = true;
            mChanged.notify_all();
        }
        HangWatch watch("stopping the threads inside host calls");
        for (std::thread& thread : mThreads) thread.join();
        mThreads.clear();
        mStop = false;
        mRunning = 0;
    }
    std::vector<pthread_t> handles() {
        std::vector<pthread_t> handles;
        for (std::thread& thread : mThreads) handles.push_back(thread.native_handle());
        return handles;
    }

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    // Changed under mLock, read without it on the way to each call.
    std::atomic<bool> mStop{false};
    std::atomic<long> mSignals{0};
    size_t mRunning = 0;
    std::vector<std::thread> mThreads;
};

void logABit(int i) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "worker %d says %s with %zu and %p", i,
                        "a few words", sizeof(int), static_cast<void*>(&i));
}

void readAProperty(int) {
    char value[PROPERTY_VALUE_MAX];
    property_get("vendor.signal.stress", value, "none");
}

// Starts loggers, property readers and service callers; sends them `signals` signals in turn,
// each after the previous handler finished. Returns "" or what went wrong; a handler that never
// finishes ends the process with status 2.
std::string interruptWorkers(int signo, int signals, const sp<BusyKivsyshal>& service,
                             const std::function<void()>& beforeEach) {
    Workers workers;
    if (!workers.start(logABit, 2) || !workers.start(readAProperty, 1) ||
        !workers.start([&service](int) { service->kivfagent_start_download_sys_hal({}).isOk(); },
                       1)) {
        // A thread stuck in its calls can never be joined: end the child here.
        fprintf(stderr, "the workers did not start\n");
        _exit(2);
    }
    const std::vector<pthread_t> targets = workers.handles();
    int readFd = -1;
    {
        int fds[2];
        if (pipe(fds) != 0) return "no pipe";
        readFd = fds[0];
        gDoneFd = fds[1];
    }
    for (int i = 0; i < signals; ++i) {
        beforeEach();
        const pthread_t target = targets[static_cast<size_t>(i) % targets.size()];
        if (pthread_kill(target, signo) != 0) return "pthread_kill failed";
        if (!waitForHandler(readFd)) {
            // The stuck thread can never be joined: end the child here.
            fprintf(stderr, "handler of signal %d did not finish\n", i);
            _exit(2);
        }
        workers.nextSignal();
    }
    workers.stop();
    return std::string();
}

void expectInChild(const std::function<std::string()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
            {
                const std::string problem = body();
                if (!problem.empty()) fprintf(stderr, "%s\n", problem.c_str());
                _exit(problem.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
}

// A handler of its own that logs and reads a property, many times, on threads in the middle of
// logging (a capture live), of a property read and of a service call.
TEST(SignalInHostCallsTest, HandlersThatLogNeverWait) {
    expectInChild([]() -> std::string {
        ::android::host::LogCapture capture;
        ALOGD("first line, before any signal");
        const sp<BusyKivsyshal> service = new BusyKivsyshal();
        struct sigaction action {};
        action.sa_handler = [](int signo) {
            char value[PROPERTY_VALUE_MAX];
            property_get("vendor.signal.stress", value, "none");
            __android_log_print(ANDROID_LOG_ERROR, kTag, "handler: signo[%d], %s", signo, value);
            reportDone();
        };
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        const std::string problem = interruptWorkers(SIGUSR1, 2000, service, [] {});
        if (!problem.empty()) return problem;
        const std::string line = "handler: signo[" + std::to_string(SIGUSR1) + "], none";
        if (capture.count(ANDROID_LOG_ERROR, kTag, line) != 2000) {
            return "the capture missed handler lines";
        }
        return std::string();
    });
}

// The library's own handler, on a thread in the middle of the same calls: it takes the library
// lock, withdraws through the service, logs and passes the signal on to the action it found,
// which reports. Repeated over fresh connections.
TEST(SignalInHostCallsTest, LibraryHandlerNeverWaits) {
    expectInChild([]() -> std::string {
        ::android::host::LogCapture capture;
        const sp<BusyKivsyshal> service = new BusyKivsyshal();
        if (service->registerAsService("kivsyshal") != ::android::OK) return "not registered";
        constexpr int kRounds = 300;
        const kivfagent_init_params init = {1, "stress", nullptr};
        const std::string problem = interruptWorkers(SIGHUP, kRounds, service, [&init] {
            // A fresh connection each time, so that every signal is a first one, passed on.
            resetAgent();
            struct sigaction previous {};
            previous.sa_handler = [](int) { reportDone(); };
            sigemptyset(&previous.sa_mask);
            sigaction(SIGHUP, &previous, nullptr);
            if (kivfagent_initialize(&init) != 0) _exit(3);
        });
        if (!problem.empty()) return problem;
        if (service->withdrawals() != kRounds) {
            return "withdrawals: " + std::to_string(service->withdrawals());
        }
        return std::string();
    });
}

// The withdrawal that a handled signal sends is a record the transport accepts: an empty text
// with a buffer, zero gaps (the fake service fails the call otherwise).
TEST(SignalWithdrawalTest, IsAValidRecord) {
    expectInChild([]() -> std::string {
        const sp<FakeKivsyshal> service = new FakeKivsyshal();
        if (service->registerAsService("kivsyshal") != ::android::OK) return "not registered";
        // A previous handler that returns, so that the signal is passed on and the process
        // goes on.
        struct sigaction previous {};
        previous.sa_handler = [](int) {};
        sigemptyset(&previous.sa_mask);
        sigaction(SIGHUP, &previous, nullptr);
        const kivfagent_init_params init = {5, "client", nullptr};
        if (kivfagent_initialize(&init) != 0) return "initialization failed";
        raise(SIGHUP);
        const auto calls = service->initCalls();
        std::string faults;
        for (const std::string& fault : service->wireFaults()) faults += fault + "\n";
        if (!faults.empty()) return "wire faults:\n" + faults;
        if (calls.size() != 2 || !calls[1].initText.empty() || calls[1].initValue != 0 ||
            calls[1].callback != nullptr) {
            return "no withdrawal seen";
        }
        return std::string();
    });
}

}  // namespace
}  // namespace kivtest
