// The service dies while transfers, deliveries and simulated results are in flight on other
// threads. The process ends with status 1 from the death notification, and nothing that the
// other threads still do while the process runs its exit handlers makes a sanitizer report.

#include <cutils/properties.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hidl/HostServiceManagement.h>
#include <log/HostLogCapture.h>
#include <log/log.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "agent_fixture.h"
#include "kiv_file_agent.h"

namespace kivtest {
namespace {

using ::android::sp;

constexpr int kTransferThreads = 4;
// Enough for the threads to be still running when the process exits; the bound only keeps the
// work (and the error lines after the death) finite.
constexpr int kMaxIterations = 200000;
constexpr auto kWait = std::chrono::seconds(20);

// Never destroyed, and written only once: results may still arrive while the process exits.
std::atomic<uint64_t> gDelivered{0};
std::promise<void>* const gFirstDeliveries = new std::promise<void>();

// Set on the thread that delivers the service's results; every other delivery is a simulated
// result, on a thread of the library's own.
thread_local bool tServiceDeliverer = false;

void* countResult(void* /*result*/) {
    if (gDelivered.fetch_add(1) + 1 == 20) gFirstDeliveries->set_value();
    // Simulated-result threads are left joinable. Nobody waits for them here, so each detaches
    // itself, and none that has ended by the exit counts as a leaked thread.
    if (!tServiceDeliverer) pthread_detach(pthread_self());
    return nullptr;
}

::testing::Matcher<const std::string&> noSanitizerReport() {
    using ::testing::AllOf;
    using ::testing::HasSubstr;
    using ::testing::Not;
    return AllOf(Not(HasSubstr("AddressSanitizer")), Not(HasSubstr("LeakSanitizer")),
                 Not(HasSubstr("ThreadSanitizer")), Not(HasSubstr("runtime error")));
}

// Detached, so that a worker that ends before the process does is not reported as a leaked
// thread at exit.
template <typename Body>
void startDetached(Body body) {
    std::thread(std::move(body)).detach();
}

// Runs in the child: connects, keeps transfers and deliveries going (and with
// `simulatedResults`, flips the callback-code hook on a reference device, so that some transfers
// start simulated results instead), then kills the service. Exits with another status than 1 when
// something goes wrong before the death, or when the process is still alive long after it.
void killServiceUnderLoad(const sp<FakeKivsyshal>& service, bool simulatedResults) {
    // Watches for a finished simulated result; dropped before the death, so that it does not
    // collect the error lines of the transfers that follow it.
    auto log = std::make_unique<::android::host::LogCapture>();
    const kivfagent_init_params init = {1, "stress", countResult};
    if (kivfagent_initialize(&init) != 0) _exit(3);

    if (simulatedResults) {
        enableTestHooks();
        startDetached([] {
            for (int i = 0; i < kMaxIterations; ++i) {
                (void)property_set(kCallbackCodeProperty, i % 2 == 0 ? "9" : "");
                std::this_thread::yield();
            }
        });
    }
    for (int t = 0; t < kTransferThreads; ++t) {
        startDetached([t] {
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
    startDetached([callback] {
        tServiceDeliverer = true;
        for (uint32_t i = 0; i < kMaxIterations; ++i) {
            (void)callback->fagentCb_V1_1(makeResultsV1_1(0, i, "t1", "t2", {1, 2}, "resp")).isOk();
        }
    });

    // Everything is in flight once the service has seen transfers and results have arrived.
    if (!service->waitForCalls(ServiceOp::kStart, 50)) _exit(4);
    if (gFirstDeliveries->get_future().wait_for(kWait) != std::future_status::ready) _exit(5);
    if (simulatedResults &&
        !log->waitFor(ANDROID_LOG_DEBUG, kTag, "test_do_callback_func exit", kWait)) {
        _exit(6);
    }
    log.reset();
    ::android::hardware::host::killService(service);
    // Only the end of the process ends this wait; the workers may finish their share before.
    std::promise<void> never;
    never.get_future().wait_for(std::chrono::seconds(60));
    _exit(7);
}

struct InFlightCase {
    const char* name;
    bool simulatedResults;
};

void PrintTo(const InFlightCase& inFlight, std::ostream* out) { *out << inFlight.name; }

class ServiceDeathTest : public AgentTest, public ::testing::WithParamInterface<InFlightCase> {};

// Death of the service while four threads transfer, one delivers and (in one case) simulated
// results run: status 1, and no sanitizer report from what still runs during exit.
TEST_P(ServiceDeathTest, DeathUnderLoadEndsTheProcessCleanlyWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    registerFakeService();
    EXPECT_EXIT(killServiceUnderLoad(mService, GetParam().simulatedResults),
                ::testing::ExitedWithCode(1), noSanitizerReport());
}

INSTANTIATE_TEST_SUITE_P(InFlight, ServiceDeathTest,
                         ::testing::Values(InFlightCase{"TransfersAndDeliveries", false},
                                           InFlightCase{"WithSimulatedResults", true}),
                         [](const ::testing::TestParamInfo<InFlightCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kivtest
