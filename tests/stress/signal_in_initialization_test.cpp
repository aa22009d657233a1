// A termination signal that arrives on a thread while it is inside an initialization, holding
// the library's lock: the handler re-enters the lock on that thread, withdraws the registration
// through the service, and the process keeps running with the lock usable by other threads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hidl/HostServiceManagement.h>
#include <signal.h>
#include <unistd.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "agent_fixture.h"
#include "kiv_file_agent.h"
#include "null_kivsyshal.h"
#include "signal_handler.h"

namespace kivtest {
namespace {

using ::android::sp;
using ::android::hardware::Return;

// A service whose initialize raises SIGTERM on the calling thread when armed, and which counts
// registrations and withdrawals (an empty record without a callback object). It holds no lock
// while it raises, so that the withdrawal may re-enter it on the same thread.
class SignallingKivsyshal : public NullKivsyshal {
  public:
    Return<int32_t> kivfagent_initialize_sys_hal(
            const hal::V1_0::YurnFileAgentInit& init,
            const sp<hal::V1_2::IKivsyshalCallback>& callback) override {
        if (callback == nullptr && init.initValue == 0 && init.initText.empty()) {
            ++mWithdrawals;
            return 0;
        }
        ++mRegistrations;
        if (mRaiseOnNextRegistration.exchange(false)) raise(SIGTERM);
        return 0;
    }

    void raiseOnNextRegistration() { mRaiseOnNextRegistration = true; }
    int registrations() const { return mRegistrations; }
    int withdrawals() const { return mWithdrawals; }

  private:
    std::atomic<bool> mRaiseOnNextRegistration{false};
    std::atomic<int> mRegistrations{0};
    std::atomic<int> mWithdrawals{0};
};

// Runs in the child and exits 0 after printing what it saw; the parent matches the line.
void signalInsideInitialization() {
    const sp<SignallingKivsyshal> service = new SignallingKivsyshal();
    if (service->registerAsService("kivsyshal") != ::android::OK) _exit(3);
    const kivfagent_init_params init = {7, "client", nullptr};
    // The first initialization installs the handlers; the second one is interrupted.
    if (kivfagent_initialize(&init) != 0) _exit(4);
    service->raiseOnNextRegistration();
    const int answer = kivfagent_initialize(&init);

    // The lock is free again: another thread can initialize, within a bounded wait.
    auto other = std::async(std::launch::async, [&init] { return kivfagent_initialize(&init); });
    if (other.wait_for(std::chrono::seconds(20)) != std::future_status::ready) _exit(5);
    fprintf(stderr, "answer=%d other=%d registrations=%d withdrawals=%d signals=%d\n", answer,
            other.get(), service->registrations(), service->withdrawals(), gSignalCount);
    fflush(stderr);
    _exit(0);
}

// SIGTERM raised inside the service's initialize, under the library's lock: withdrawn once,
// initialization completes with the service's answer, and the process lives on.
TEST(SignalInInitializationTest, HandlerReentersTheLockWithdrawsAndTheProcessContinues) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(signalInsideInitialization(), ::testing::ExitedWithCode(0),
                ::testing::HasSubstr("answer=0 other=0 registrations=3 withdrawals=1 signals=1\n"));
}

}  // namespace
}  // namespace kivtest
