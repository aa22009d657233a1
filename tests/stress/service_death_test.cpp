// The service dies while transfers and deliveries are in flight on other threads. The process
// ends with status 1 from the death notification, and nothing that the other threads still do
// while the process runs its exit handlers makes a sanitizer report.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hidl/HostServiceManagement.h>
#include <cutils/properties.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "kiv_file_agent.h"

namespace kivtest {
namespace {

using ::android::sp;

constexpr int kTransferThreads = 4;
// Enough for the threads to be still running when the process exits; the bound only keeps the
// work (and the error lines after the death) finite.
constexpr int kMaxIterations = 200000;

// Touches nothing that exit-time destruction could take away.
std::atomic<uint64_t> gDelivered{0};

void* countResult(void* /*result*/) {
    gDelivered.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

::testing::Matcher<const std::string&> noSanitizerReport() {
    using ::testing::AllOf;
    using ::testing::HasSubstr;
    using ::testing::Not;
    return AllOf(Not(HasSubstr("AddressSanitizer")), Not(HasSubstr("LeakSanitizer")),
                 Not(HasSubstr("ThreadSanitizer")), Not(HasSubstr("runtime error")));
}

// Runs in the child: connects, keeps transfers and deliveries going and kills the service. Exits
// with another status than 1 when something goes wrong before the death, or when the process is
// still alive long after it.
void killServiceUnderLoad(const sp<FakeKivsyshal>& service, bool simulated) {
    const kivfagent_init_params init = {1, "stress", countResult};
    if (kivfagent_initialize(&init) != 0) _exit(3);
    std::vector<std::thread> workers;
    if (simulated) {
        enableTestHooks();
        workers.emplace_back([] {
            for (int i = 0; i < kMaxIterations; ++i) {
                property_set(kCallbackCodeProperty, i % 2 ? "9" : "");
                std::this_thread::yield();
            }
        });
    }

    for (int t = 0; t < kTransferThreads; ++t) {
        workers.emplace_back([t] {
            kivfagent_transfer_params transfer{};
            transfer.text1 = "https://downloads.example.com/file.bin";
            transfer.text2 = "/data/vendor/file.bin";
            for (int i = 0; i < kMaxIterations; ++i) {
                transfer.transactionId = static_cast<uint32_t>(t * kMaxIterations + i);
                if (i % 2 == 0) {
                    (void)kivfagent_start_download(&transfer);
                } else {
                    (void)kivfagent_cancel_download(&transfer);
                }
            }
        });
    }
    const sp<hal::V1_2::IKivsyshalCallback> callback = service->latestCallback();
    workers.emplace_back([callback] {
        for (uint32_t i = 0; i < kMaxIterations; ++i) {
            (void)callback->fagentCb_V1_1(makeResultsV1_1(0, i, "t1", "t2", {1, 2}, "resp")).isOk();
        }
    });

    // Transfers are in flight once the service has seen some of them.
    if (!service->waitForCalls(ServiceOp::kStart, 50)) _exit(4);
    if (simulated) { while (gDelivered.load() < 20) std::this_thread::yield(); }
    ::android::hardware::host::killService(service);
    // Only the end of the process ends this wait; the workers may finish their share before.
    std::promise<void> never;
    never.get_future().wait_for(std::chrono::seconds(60));
    _exit(5);
}

class ServiceDeathTest : public AgentTest {};

// Death of the service while four threads transfer and one delivers: status 1, no crash report.
TEST_F(ServiceDeathTest, DeathDuringTransfersEndsTheProcessCleanlyWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    registerFakeService();
    EXPECT_EXIT(killServiceUnderLoad(mService, false), ::testing::ExitedWithCode(1), noSanitizerReport());
}
TEST_F(ServiceDeathTest, ProbeSimulated) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    registerFakeService();
    EXPECT_EXIT(killServiceUnderLoad(mService, true), ::testing::ExitedWithCode(1), noSanitizerReport());
}

}  // namespace
}  // namespace kivtest
