// Transfers never wait for the library's lock: a slow initialization or a running signal
// handler, which hold it, must not stall a start, a cancel or an upload on another thread.

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "connection.h"
#include "operation_table.h"

namespace opstest {
namespace {

using kivtest::enableTestHooks;
using kivtest::setProperty;

// Only detects a transfer that waits for the lock; one that does not returns at once.
constexpr auto kHangBound = std::chrono::seconds(20);

constexpr int32_t kServiceAnswer = 17;

// Holds gKivSysHalFileAgentLock on the constructing thread until released or destroyed.
class HeldLibraryLock {
  public:
    HeldLibraryLock() { pthread_mutex_lock(&gKivSysHalFileAgentLock); }
    ~HeldLibraryLock() { release(); }
    HeldLibraryLock(const HeldLibraryLock&) = delete;
    HeldLibraryLock& operator=(const HeldLibraryLock&) = delete;

    void release() {
        if (mHeld) {
            mHeld = false;
            pthread_mutex_unlock(&gKivSysHalFileAgentLock);
        }
    }

  private:
    bool mHeld = true;
};

// One way through a transfer operation.
struct Path {
    const char* name;
    bool connected;
    const char* property;  // a test property set for the path, or null
    const char* value;
    bool nullRecord;
    int expected;  // 0 with `simulated`
    bool simulated;
};

const Path kPaths[] = {
        {"service call", true, nullptr, nullptr, false, kServiceAnswer, false},
        {"simulated result", true, kivtest::kCallbackCodeProperty, "42", false, 0, true},
        {"not connected", false, nullptr, nullptr, false, KIVFAGENT_FAILURE, false},
        {"null record", true, nullptr, nullptr, true, KIVFAGENT_INVALID_ARG, false},
        {"forced return code", true, kivtest::kReturnCodeProperty, "7", false, 7, false},
        {"muted", true, kivtest::kMuteProperty, "1", false, 0, false},
};

class TransferLockTest : public OperationsTest, public ::testing::WithParamInterface<Operation> {
  protected:
    // Calls the operation on another thread while this one holds the library's lock. True if
    // the call returned within the bound, its code in *code; the lock is released either way,
    // so that a call that waited for it ends too.
    bool returnsWhileLockIsHeld(const Operation& op, const Records& records, int* code) {
        HeldLibraryLock lock;
        EXPECT_FALSE(lockIsFree());
        std::promise<int> result;
        std::future<int> returned = result.get_future();
        std::thread caller([&] { result.set_value(op.call(records)); });
        const bool inTime = returned.wait_for(kHangBound) == std::future_status::ready;
        lock.release();
        caller.join();
        *code = returned.get();
        return inTime;
    }
};

INSTANTIATE_TEST_SUITE_P(Operations, TransferLockTest,
                         ::testing::ValuesIn(operationsOfKind(Kind::kTransfer)), entryName);

// Every path of every transfer operation returns while another thread holds the lock.
TEST_P(TransferLockTest, NoPathWaitsForTheLibraryLock) {
    const Operation& op = GetParam();
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        restart();
        registerFakeService()->setAnswer(op.answeringOp, kServiceAnswer);
        if (path.connected) connect();
        enableTestHooks();
        if (path.property != nullptr) setProperty(path.property, path.value);
        if (path.simulated) markSimulatedResult();

        int code = -1;
        EXPECT_TRUE(
                returnsWhileLockIsHeld(op, path.nullRecord ? nullRecords() : validRecords(), &code))
                << op.entry << " waited for the library's lock";
        EXPECT_EQ(path.expected, code);
        EXPECT_EQ(path.expected == kServiceAnswer ? 1u : 0u, mService->callCount(op.answeringOp));
        if (path.simulated) {
            ASSERT_TRUE(simulatedResultStarted());
            EXPECT_TRUE(waitForSimulatedDelivery());
        }
    }
}

}  // namespace
}  // namespace opstest
