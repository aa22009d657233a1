// Simulated results: a start with the callback-code hook on makes up a result and delivers it
// to the client from a thread of the library's own.

#include "test_hooks/simulated_results.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log/HostLogCapture.h>
#include <log/log.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "bounded_wait.h"
#include "child_output.h"
#include "connection.h"
#include "kiv_file_agent.h"

namespace kivtest {
namespace {

using ::vendor::ruv::hardware::kivsyshal::V1_1::YurnFileAgentResults_V1_1;

using ::android::host::LogCapture;
using ::android::host::LogLine;

constexpr char kExitLine[] = "test_do_callback_func exit";
constexpr char kErrorCodeLinePrefix[] = "test_do_callback_func errorCode:";
constexpr std::chrono::seconds kLogTimeout{30};

std::string errorCodeLine(int errorCode, uint32_t transactionId) {
    return kErrorCodeLinePrefix + std::to_string(errorCode) +
           "  transactionId:" + std::to_string(transactionId) + " ";
}

size_t countErrorCodeLines(const LogCapture& log) {
    const std::vector<LogLine> lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const LogLine& line) {
        return line.message.rfind(kErrorCodeLinePrefix, 0) == 0;
    });
}

size_t countThreads() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(tasks);
    }
    return count;
}

// A joined thread may stay listed for a moment after its join returned: look until few enough
// are left, or the bound has passed. Returns the last count.
size_t waitForThreadCountAtMost(size_t limit) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t count = countThreads();
    while (count > limit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = countThreads();
    }
    return count;
}

// A reference device with a client connected whose callback feeds recorder slot 0.
class SimulatedResultTest : public AgentTest {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        enableTestHooks();
        registerFakeService();
        const kivfagent_init_params params{0, "client", ResultRecorder::callbackFor(0)};
        ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&params));
    }

    ResultRecorder& client() { return ResultRecorder::slot(0); }
};

struct HookOff {
    const char* name;
    const char* value;  // null: the property stays unset
};

void PrintTo(const HookOff& row, std::ostream* os) { *os << row.name; }

class HookOffTest : public SimulatedResultTest, public ::testing::WithParamInterface<HookOff> {};

// With the callback-code hook off a start returns 0, leaves t_result alone and starts no thread.
TEST_P(HookOffTest, StartsNothing) {
    if (GetParam().value != nullptr) setProperty(kCallbackCodeProperty, GetParam().value);
    t_result.errorCode = 77;
    t_result.transactionId = 78;
    t_result.number1 = 79;
    const pthread_t sentinel = pthread_self();
    test_do_callback_tid = sentinel;

    EXPECT_EQ(0, test_check_callback_code_n_do(42));

    EXPECT_EQ(77, t_result.errorCode);
    EXPECT_EQ(78u, t_result.transactionId);
    EXPECT_EQ(79u, t_result.number1);
    EXPECT_TRUE(pthread_equal(sentinel, test_do_callback_tid));
    t_result.errorCode = 0;
    t_result.transactionId = 0;
    t_result.number1 = 0;
}

INSTANTIATE_TEST_SUITE_P(Values, HookOffTest,
                         ::testing::Values(HookOff{"Unset", nullptr}, HookOff{"Zero", "0"},
                                           HookOff{"AboveRange", "256"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Delivery {
    const char* name;
    int transactionId;
    uint32_t expected;
};

void PrintTo(const Delivery& row, std::ostream* os) { *os << row.name; }

class DeliveryTest : public SimulatedResultTest, public ::testing::WithParamInterface<Delivery> {};

// A start with code 9 leaves only errorCode and transactionId in t_result and delivers just
// those two to the client; the transaction id travels as an unsigned 32-bit number.
TEST_P(DeliveryTest, ClientReceivesCodeAndTransactionId) {
    const uint32_t expected = GetParam().expected;
    setProperty(kCallbackCodeProperty, "9");
    LogCapture log;

    ASSERT_EQ(9, test_check_callback_code_n_do(GetParam().transactionId));

    EXPECT_EQ(9, t_result.errorCode);
    EXPECT_EQ(expected, t_result.transactionId);
    EXPECT_TRUE(t_result.text1.empty());
    EXPECT_EQ(0u, t_result.number1);
    EXPECT_TRUE(t_result.text2.empty());
    EXPECT_EQ(0u, t_result.data.size());
    EXPECT_EQ(0u, t_result.dataLen);
    EXPECT_TRUE(t_result.httpResp.empty());

    ASSERT_TRUE(joinLatestSimulatedResult());
    EXPECT_EQ(1u, log.count(ANDROID_LOG_DEBUG, kTag, kExitLine));
    const std::vector<RecordedResult> results = client().results();
    ASSERT_EQ(1u, results.size());
    const RecordedResult& result = results[0];
    EXPECT_EQ(9, result.errorCode);
    EXPECT_EQ(expected, result.transactionId);
    EXPECT_EQ("", result.text1);
    EXPECT_TRUE(result.text1AllZeroTail);
    EXPECT_EQ(0u, result.number1);
    EXPECT_EQ(std::nullopt, result.text2);
    EXPECT_TRUE(result.dataNull);
    EXPECT_EQ(0u, result.dataLen);
    EXPECT_EQ(std::nullopt, result.httpResp);
    EXPECT_EQ(1u, log.count(ANDROID_LOG_DEBUG, kTag, errorCodeLine(9, expected)));
}

INSTANTIATE_TEST_SUITE_P(TransactionIds, DeliveryTest,
                         ::testing::Values(Delivery{"FortyTwo", 42, 42u},
                                           Delivery{"MinusOne", -1, 4294967295u}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the mute hook on as well, the thread still writes both of its lines, but the client is
// not called.
TEST_F(SimulatedResultTest, MutedResultReachesNoClient) {
    setProperty(kCallbackCodeProperty, "9");
    setProperty(kMuteProperty, "1");
    LogCapture log;

    ASSERT_EQ(9, test_check_callback_code_n_do(42));

    ASSERT_TRUE(joinLatestSimulatedResult());
    EXPECT_EQ(1u, log.count(ANDROID_LOG_DEBUG, kTag, kExitLine));
    EXPECT_EQ(1u, log.count(ANDROID_LOG_DEBUG, kTag, errorCodeLine(9, 42)));
    EXPECT_EQ(0u, client().count());  // a delivery would have come before the thread ended
}

// The thread routine on a device that no longer passes the gate writes its error line and
// delivers nothing.
TEST_F(SimulatedResultTest, ClosedGateStopsTheDelivery) {
    setProperty(kCallbackCodeProperty, "9");
    setProperty("ro.product.model", "reference board");
    YurnFileAgentResults_V1_1 record{};
    record.errorCode = 9;
    record.transactionId = 42;
    LogCapture log;

    EXPECT_EQ(nullptr, test_do_callback_func(&record));

    EXPECT_EQ(1u, log.count(ANDROID_LOG_ERROR, kTag,
                            "test_do_callback_func should not reach here, exit"));
    EXPECT_EQ(0u, log.count(ANDROID_LOG_DEBUG, kTag, kExitLine));
    EXPECT_EQ(0u, countErrorCodeLines(log));
    EXPECT_EQ(0u, client().count());
}

// Joins the simulated-result threads that a client callback hands it, as they come, so that
// finished threads do not pile up while many results are started.
class Reaper {
  public:
    Reaper() : mThread([this] { run(); }) {}
    ~Reaper() {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mStopping = true;
            mChanged.notify_all();
        }
        mThread.join();
    }

    void hand(pthread_t thread) {
        std::lock_guard<std::mutex> guard(mLock);
        mPending.push_back(thread);
        mChanged.notify_all();
    }

    // Waits until n threads have been joined or failed to join; false after the bound.
    bool waitForDone(size_t n, std::chrono::seconds bound) {
        std::unique_lock<std::mutex> guard(mLock);
        return mChanged.wait_for(guard, bound, [&] { return mJoined + mFailed >= n; });
    }

    size_t joined() {
        std::lock_guard<std::mutex> guard(mLock);
        return mJoined;
    }

  private:
    void run() {
        std::unique_lock<std::mutex> guard(mLock);
        for (;;) {
            mChanged.wait(guard, [&] { return mStopping || !mPending.empty(); });
            if (mPending.empty()) return;
            const pthread_t thread = mPending.front();
            mPending.pop_front();
            guard.unlock();
            const bool joinedIt = joinWithin(thread);
            guard.lock();
            ++(joinedIt ? mJoined : mFailed);
            mChanged.notify_all();
        }
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<pthread_t> mPending;
    size_t mJoined = 0;
    size_t mFailed = 0;
    bool mStopping = false;
    std::thread mThread;  // last: starts once the members above exist
};

std::atomic<Reaper*> gReaper{nullptr};

// A client callback that records the result and hands the thread it runs on to gReaper.
void* recordAndHandOver(void* result) {
    ResultRecorder::slot(0).record(*static_cast<const kivfagent_result*>(result));
    gReaper.load()->hand(pthread_self());
    return nullptr;
}

// Ten thousand results started back to back from eight threads each reach the client once, with
// their own transaction id, on a thread that the client can join; once joined, every delivery
// thread is gone.
TEST_F(SimulatedResultTest, ConcurrentStartsEachDeliverTheirOwnResult) {
    constexpr int kStarters = 8;
    constexpr int kStartsEach = 1250;
    constexpr size_t kTotal = kStarters * kStartsEach;
    Reaper reaper;
    gReaper = &reaper;
    const kivfagent_init_params params{0, "client", recordAndHandOver};
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&params));
    setProperty(kCallbackCodeProperty, "9");
    // Sanitizer runtimes start a helper thread along with the process's first new thread.
    std::thread([] {}).join();
    const size_t threadsBefore = countThreads();

    std::atomic<int> refused{0};
    std::vector<std::thread> starters;
    for (int s = 0; s < kStarters; ++s) {
        starters.emplace_back([s, &refused] {
            for (int i = 0; i < kStartsEach; ++i) {
                if (test_check_callback_code_n_do(s * kStartsEach + i + 1) != 9) ++refused;
            }
        });
    }
    {
        HangWatch watch("starting simulated results from eight threads");
        for (std::thread& starter : starters) starter.join();
    }
    EXPECT_EQ(0, refused.load());

    ASSERT_TRUE(client().waitForCount(kTotal, 120000)) << client().count() << " arrived";
    ASSERT_TRUE(reaper.waitForDone(kTotal, std::chrono::seconds(120)));
    EXPECT_EQ(kTotal, reaper.joined());
    std::vector<uint32_t> ids;
    for (const RecordedResult& result : client().results()) ids.push_back(result.transactionId);
    std::sort(ids.begin(), ids.end());
    std::vector<uint32_t> expected(kTotal);
    std::iota(expected.begin(), expected.end(), 1u);
    ASSERT_EQ(kTotal, ids.size());
    const auto wrong = std::mismatch(ids.begin(), ids.end(), expected.begin());
    EXPECT_TRUE(wrong.first == ids.end()) << "the ids in ascending order hold " << *wrong.first
                                          << " where " << *wrong.second << " belongs";

    const size_t threadsAfter = waitForThreadCountAtMost(threadsBefore);
    EXPECT_LE(threadsAfter, threadsBefore);
}

// A client callback that holds its delivery until the test lets it go.
struct HeldDelivery {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool joining = false;
    bool released = false;
    bool returned = false;
};

HeldDelivery* gHeld = nullptr;

void* holdDelivery(void* result) {
    ResultRecorder::slot(0).record(*static_cast<const kivfagent_result*>(result));
    std::unique_lock<std::mutex> guard(gHeld->lock);
    gHeld->entered = true;
    gHeld->changed.notify_all();
    gHeld->changed.wait_for(guard, std::chrono::seconds(30), [] { return gHeld->released; });
    gHeld->returned = true;
    return nullptr;
}

// The thread of the latest simulated result is joinable: joining test_do_callback_tid waits
// until the client's callback has returned and the thread has written its last line.
TEST_F(SimulatedResultTest, JoiningTheLatestThreadWaitsForTheDelivery) {
    HeldDelivery held;
    gHeld = &held;
    const kivfagent_init_params params{0, "client", holdDelivery};
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&params));
    setProperty(kCallbackCodeProperty, "9");
    LogCapture log;

    ASSERT_EQ(9, test_check_callback_code_n_do(42));
    {
        // The thread is inside the callback, so it is still running when the join begins.
        std::unique_lock<std::mutex> guard(held.lock);
        ASSERT_TRUE(held.changed.wait_for(guard, kLogTimeout, [&] { return held.entered; }));
    }
    std::thread releaser([&held] {
        std::unique_lock<std::mutex> guard(held.lock);
        held.changed.wait_for(guard, kLogTimeout, [&] { return held.joining; });
        held.released = true;
        held.changed.notify_all();
    });
    {
        std::lock_guard<std::mutex> guard(held.lock);
        held.joining = true;
        held.changed.notify_all();
    }

    const bool joined = joinLatestSimulatedResult();
    // Read before anything else can happen: the join alone has to have waited.
    const size_t exitLines = log.count(ANDROID_LOG_DEBUG, kTag, kExitLine);
    bool returned;
    {
        std::lock_guard<std::mutex> guard(held.lock);
        returned = held.returned;
    }
    releaser.join();

    EXPECT_TRUE(joined);
    EXPECT_TRUE(returned);
    EXPECT_EQ(1u, exitLines);
    EXPECT_EQ(1u, client().count());
    if (!joined) {
        // Let a detached thread finish before the test's state goes away.
        ASSERT_TRUE(log.waitFor(ANDROID_LOG_DEBUG, kTag, kExitLine, kLogTimeout));
    }
}

// A process that connected and delivered a simulated result ends through exit() cleanly: the
// library's objects are destroyed in the reverse order of their making (death-recipient handle,
// t_result, service handle), which the sanitizer builds check for use after destruction and
// leaks. Run in a fresh process, since exit() ends it.
TEST_F(SimulatedResultTest, ExitDestroysTheLibraryStateCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
            {
                setProperty(kCallbackCodeProperty, "9");
                const bool delivered = test_check_callback_code_n_do(42) == 9 &&
                                       joinLatestSimulatedResult() && client().waitForCount(1);
                say("delivered %s", delivered ? "yes" : "no");
                exit(0);
            },
            ::testing::ExitedWithCode(0), ::testing::HasSubstr("delivered yes\n"));
}

using SimulatedResultWithoutConnectionTest = AgentTest;

// Before any connection there is no callback object: a start still returns the code, and its
// thread only writes its exit line. Run in a fresh process, since the object, once created,
// lives as long as the process.
TEST_F(SimulatedResultWithoutConnectionTest, ThreadOnlyLogsItsExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
            {
                enableTestHooks();
                setProperty(kCallbackCodeProperty, "9");
                const bool noObject = gKivsyshalCallback.load() == nullptr;
                LogCapture log;
                const int code = test_check_callback_code_n_do(42);
                const bool exited = code == 9 && joinLatestSimulatedResult() &&
                                    log.count(ANDROID_LOG_DEBUG, kTag, kExitLine) == 1;
                say("callback object %s; code %d; exit line %s; errorCode lines %zu",
                    noObject ? "absent" : "present", code, exited ? "seen" : "missing",
                    countErrorCodeLines(log));
                _exit(0);
            },
            ::testing::ExitedWithCode(0),
            ::testing::HasSubstr(
                    "callback object absent; code 9; exit line seen; errorCode lines 0\n"));
}

}  // namespace
}  // namespace kivtest
