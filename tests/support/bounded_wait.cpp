#include "bounded_wait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace kivtest {

namespace {

void writeAll(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

[[noreturn]] void endHung(const std::string& what, std::chrono::seconds bound) {
    char line[512];
    const int length = snprintf(line, sizeof(line), "HANG: %s did not finish within %lld s\n",
                                what.c_str(), static_cast<long long>(bound.count()));
    writeAll(line, length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof(line) - 1));
    _exit(kHungExitCode);
}

// The message of this process's own bound, made before it is armed: the handler only writes.
char gProcessBoundLine[128];
size_t gProcessBoundLength = 0;

void onProcessBound(int /*signo*/) {
    writeAll(gProcessBoundLine, gProcessBoundLength);
    _exit(kHungExitCode);
}

// The bound of the test that runs, watched by one thread of its own with every signal blocked.
// Made once and never destroyed: the thread waits on it while the program exits.
struct TestBoundState {
    explicit TestBoundState(std::chrono::seconds testBound) : bound(testBound) {}

    void watch() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!armed) {
                changed.wait(lock);
            } else if (std::chrono::steady_clock::now() >= deadline) {
                endHung("test " + test, bound);
            } else {
                changed.wait_until(lock, deadline);
            }
        }
    }

    const std::chrono::seconds bound;
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool armed = false;
    std::string test;
    std::chrono::steady_clock::time_point deadline;
};

// Arms the bound at the start of each test and disarms it at its end.
class EveryTestBound : public ::testing::EmptyTestEventListener {
  public:
    explicit EveryTestBound(TestBoundState* state) : mState(state) {}

    void OnTestStart(const ::testing::TestInfo& test) override {
        std::lock_guard<std::mutex> lock(mState->mutex);
        if (!mState->started) {
            sigset_t all;
            sigset_t previous;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &previous);
            TestBoundState* const state = mState;
            std::thread([state] { state->watch(); }).detach();
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            mState->started = true;
        }
        mState->test = std::string(test.test_suite_name()) + "." + test.name();
        mState->deadline = std::chrono::steady_clock::now() + mState->bound;
        mState->armed = true;
        mState->changed.notify_all();
    }

    void OnTestEnd(const ::testing::TestInfo& /*test*/) override {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->armed = false;
        mState->changed.notify_all();
    }

  private:
    TestBoundState* const mState;
};

bool underValgrind() {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)),
                           std::istreambuf_iterator<char>());
    return text.find("vgpreload") != std::string::npos;
}

}  // namespace

void boundEveryTest(std::chrono::seconds bound) {
    if (underValgrind()) return;
    static TestBoundState* const state = new TestBoundState(bound);
    ::testing::UnitTest::GetInstance()->listeners().Append(new EveryTestBound(state));
}

HangWatch::HangWatch(std::string what, std::chrono::seconds bound) {
    mWatcher = std::thread([this, what = std::move(what), bound] {
        std::unique_lock<std::mutex> lock(mLock);
        if (!mDone.wait_for(lock, bound, [this] { return mFinished; })) endHung(what, bound);
    });
}

HangWatch::~HangWatch() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mFinished = true;
    }
    mDone.notify_all();
    mWatcher.join();
}

int waitChildWithin(pid_t pid, const std::string& what, std::chrono::seconds bound) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        ADD_FAILURE() << what << ": pidfd_open: " << strerror(errno);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    struct pollfd ended = {pidfd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int ready = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        ready = poll(&ended, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR) break;
    }
    close(pidfd);
    if (ready <= 0) {
        ADD_FAILURE() << "HANG: " << what << ": child " << pid << " still ran after "
                      << bound.count() << " s; killed";
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ready <= 0 ? -1 : status;
}

bool exitedWithCode(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

void boundThisProcess(std::chrono::seconds bound) {
    const int length = snprintf(gProcessBoundLine, sizeof(gProcessBoundLine),
                                "HANG: this child process still ran after %lld s\n",
                                static_cast<long long>(bound.count()));
    gProcessBoundLength = length < 0 ? 0 : static_cast<size_t>(length);
    struct sigaction action = {};
    action.sa_handler = onProcessBound;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    alarm(static_cast<unsigned>(bound.count()));
}

}  // namespace kivtest
