// The withdrawal thread: it runs with every handled signal blocked, the handler's side of the
// hand-off never blocks on a full request pipe, and across fork() the parent keeps its thread
// while the signals of a child withdraw nothing of the parent's.

#include "withdrawal_thread.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "agent_fixture.h"
#include "bounded_wait.h"
#include "child_output.h"
#include "connection.h"
#include "kiv_file_agent.h"
#include "signal_handler.h"

namespace kivtest {
namespace {

using ::android::sp;
using ::android::hardware::Return;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

constexpr char kWithdrawal[] = "service: withdrawal";
constexpr char kNotFinished[] = "withdrawal not finished";
constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGQUIT};

// A service that writes a line to standard error for every withdrawal (an initialize without a
// callback object), and can hold withdrawals until the test lets them go.
class WithdrawalService : public FakeKivsyshal {
  public:
    Return<int32_t> kivfagent_initialize_sys_hal(
            const hal::V1_0::YurnFileAgentInit& init,
            const sp<hal::V1_2::IKivsyshalCallback>& callback) override {
        if (callback == nullptr) {
            say("%s", kWithdrawal);
            std::unique_lock<std::mutex> lock(mHoldLock);
            if (mHold) {
                mHeld = true;
                mHoldChanged.notify_all();
                mHoldChanged.wait_for(lock, kHangBound, [this] { return !mHold; });
            }
        }
        return FakeKivsyshal::kivfagent_initialize_sys_hal(init, callback);
    }

    void holdWithdrawals() {
        std::lock_guard<std::mutex> lock(mHoldLock);
        mHold = true;
    }

    // Waits until a withdrawal is being held; false after the bound.
    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(mHoldLock);
        return mHoldChanged.wait_for(lock, kHangBound, [this] { return mHeld; });
    }

  private:
    std::mutex mHoldLock;
    std::condition_variable mHoldChanged;
    bool mHold = false;
    bool mHeld = false;
};

class WithdrawalThreadTest : public AgentTest {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        mWithdrawals = new WithdrawalService();
        mService = mWithdrawals;
        ASSERT_EQ(0, mService->registerAsService("kivsyshal"));
    }

    sp<WithdrawalService> mWithdrawals;
};

int initialize() {
    const kivfagent_init_params params{7, "client", ResultRecorder::callbackFor(0)};
    return kivfagent_initialize(&params);
}

std::set<std::string> threadsOfThisProcess() {
    std::set<std::string> tids;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return tids;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') tids.insert(entry->d_name);
    }
    closedir(tasks);
    return tids;
}

// The signals that thread `tid` of this process blocks, from its status file.
uint64_t blockedSignalsOf(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

// The thread starts with every handled signal blocked, so that no handler ever runs on it (a
// handler there would hand its withdrawal to itself and wait for it in vain).
TEST_F(WithdrawalThreadTest, ThreadBlocksEveryHandledSignal) {
    EXPECT_EXIT(
            {
                // Sanitizer runtimes start a helper thread along with the process's first new
                // thread.
                std::thread([] {}).join();
                const std::set<std::string> before = threadsOfThisProcess();
                bool started = false;
                {
                    KivSysHalFileAgentLock lock;
                    started = startWithdrawalThread();
                }
                std::set<std::string> added;
                for (const std::string& tid : threadsOfThisProcess()) {
                    if (before.count(tid) == 0) added.insert(tid);
                }
                int blocked = 0;
                if (added.size() == 1) {
                    const uint64_t mask = blockedSignalsOf(*added.begin());
                    for (const int signo : kHandledSignals) {
                        if ((mask >> (signo - 1)) & 1) ++blocked;
                    }
                }
                say("started %d, new threads %zu, handled signals blocked %d", started,
                    added.size(), blocked);
                _exit(0);
            },
            ExitedWithCode(0), HasSubstr("started 1, new threads 1, handled signals blocked 5\n"));
}

// While the thread is stuck in the service, handlers keep handing withdrawals off: once the
// request pipe is full, each is reported as not finished at once instead of blocking its handler.
TEST_F(WithdrawalThreadTest, FullRequestPipeNeverBlocksAHandler) {
    // More numbers than a pipe of the default 64 KiB holds.
    constexpr int kHandOffs = 32768;
    EXPECT_EXIT(
            {
                mWithdrawals->holdWithdrawals();
                initialize();
                withdrawThroughThread(0);
                if (!mWithdrawals->waitUntilHeld()) _exit(5);
                HangWatch watch("handing withdrawals to a thread stuck in the service",
                                std::chrono::seconds(20));
                int notFinished = 0;
                for (int i = 0; i < kHandOffs; ++i) {
                    if (withdrawThroughThread(0) == WithdrawalOutcome::kNotFinished) {
                        ++notFinished;
                    }
                }
                say("handed off %d, not finished %d", kHandOffs, notFinished);
                _exit(0);
            },
            ExitedWithCode(0),
            HasSubstr("handed off " + std::to_string(kHandOffs) + ", not finished " +
                      std::to_string(kHandOffs) + "\n"));
}

// A handler whose withdrawal the thread has answered is woken at once, not at the end of its
// bound: with a bound of ten minutes, a handler still waiting after the hang bound was never
// woken.
TEST_F(WithdrawalThreadTest, AnsweredWithdrawalWakesItsHandler) {
    ASSERT_EQ(KIVFAGENT_SUCCESS, initialize());
    WithdrawalOutcome outcome;
    {
        HangWatch watch("a handler waiting for a withdrawal that the thread answered",
                        std::chrono::seconds(20));
        outcome = withdrawThroughThread(10 * 60 * 1000);
    }
    EXPECT_EQ(WithdrawalOutcome::kAnswered, outcome);
    EXPECT_EQ(1u, mService->initCalls().size() - 1);
}

struct ForkCase {
    const char* name;
    int childSignals;  // SIGTERMs the child raises before it ends
    int childExit;     // its exit status: 1 after a second signal
};

void PrintTo(const ForkCase& row, std::ostream* os) { *os << row.name; }

class ForkTest : public WithdrawalThreadTest, public ::testing::WithParamInterface<ForkCase> {};

// A child made by fork() has no withdrawal thread: its signals withdraw nothing (they are not
// finished), while the parent keeps its own thread across the fork: its first signal withdraws
// once and goes on, its second withdraws once more and ends it. Exactly the parent's two
// withdrawals reach the service.
TEST_P(ForkTest, ChildSignalsWithdrawNothingOfTheParents) {
    const ForkCase& row = GetParam();
    EXPECT_EXIT(
            {
                initialize();
                const pid_t child = fork();
                if (child == 0) {
                    // The handler is called as a delivery would call it: ThreadSanitizer holds
                    // signals raised in the forked child of a process with threads for good.
                    for (int i = 0; i < row.childSignals; ++i) signal_handler(SIGTERM);
                    _exit(0);
                }
                const int status = waitChildWithin(child, "the forked child");
                say("child ended: exit %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                raise(SIGTERM);
                say("parent went on");
                raise(SIGTERM);
            },
            ExitedWithCode(1),
            AllOf(ContainsInOrder({"child ended: exit " + std::to_string(row.childExit),
                                   kWithdrawal, "parent went on", kWithdrawal}),
                  ContainsTimes(kWithdrawal, 2),
                  ContainsTimes(kNotFinished, static_cast<size_t>(row.childSignals))));
}

INSTANTIATE_TEST_SUITE_P(ChildSignals, ForkTest,
                         ::testing::Values(ForkCase{"None", 0, 0}, ForkCase{"First", 1, 0},
                                           ForkCase{"FirstAndSecond", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kivtest
