#pragma once

// Bounds for the waits of tests that a fault could make hang. A wait that passes its bound
// fails with a message that names it, so that a hang is reported as such and never left to the
// test runner's timeout. Each bound only detects a hang: no pass condition depends on it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kivtest {

// The bound of a wait that finishes at once unless the library hangs.
constexpr std::chrono::seconds kHangBound{60};

// The exit status of a test program (or child) ended by a wait that passed its bound.
constexpr int kHungExitCode = 86;

// Watches the waits made while it exists (joins, reads, waits for a future or a condition
// without a bound of their own): when it still exists `bound` after it was made, it writes
// "HANG: <what> did not finish within N s" to standard error and ends the process with
// kHungExitCode, since threads still waiting use the test's objects and the program cannot go
// on. In a death test's child, the death assertion then fails with that message.
class HangWatch {
  public:
    explicit HangWatch(std::string what, std::chrono::seconds bound = kHangBound);
    ~HangWatch();

    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

  private:
    std::mutex mLock;
    std::condition_variable mDone;
    bool mFinished = false;
    std::thread mWatcher;
};

// Waits for child process `pid` to end and returns its wait status. When it still runs after
// `bound`, the test fails with a message that names `what`, the child is killed and reaped, and
// -1 is returned.
int waitChildWithin(pid_t pid, const std::string& what, std::chrono::seconds bound = kHangBound);

// Whether `status` (from waitChildWithin) is a normal exit with `code`.
bool exitedWithCode(int status, int code);

// Adds a listener that ends the test program with kHungExitCode and a message naming the test
// when one test still runs `bound` after it started: a hang anywhere in a test (its body, its
// fixture, a destructor) is reported as such. Not armed under valgrind, whose run bounds each
// program as a whole. test_main arms it for every test program.
void boundEveryTest(std::chrono::seconds bound);

// For the child of a death test: ends it with kHungExitCode and a message when it still runs
// `bound` after this call, so that the death assertion fails with a message instead of waiting
// for good. test_main arms it in every death-test child.
void boundThisProcess(std::chrono::seconds bound);

}  // namespace kivtest
