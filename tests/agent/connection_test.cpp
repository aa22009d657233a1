// The connection to the service: the connect step, its single lookup and death link, and the
// end of the process when the service dies.

#include "connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hidl/HostServiceManagement.h>
#include <log/HostLogCapture.h>
#include <log/log.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "bounded_wait.h"
#include "child_output.h"
#include "kiv_file_agent.h"

namespace kivtest {
namespace {

using ::android::OK;
using ::android::sp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::Return;
using ::android::hardware::Status;
using ::android::host::LogCapture;
using ::testing::ElementsAre;

// What a service does when the library links its death recipient.
enum class LinkOutcome { kLinked, kRefused, kTransportFailure };

// A service that records the cookie of every linkToDeath, and links for real only when asked to.
class LinkRecordingService : public FakeKivsyshal {
  public:
    explicit LinkRecordingService(LinkOutcome outcome = LinkOutcome::kLinked) : mOutcome(outcome) {}

    Return<bool> linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) override {
        {
            std::lock_guard<std::mutex> guard(mCookieLock);
            mCookies.push_back(cookie);
        }
        switch (mOutcome) {
            case LinkOutcome::kLinked:
                return FakeKivsyshal::linkToDeath(recipient, cookie);
            case LinkOutcome::kRefused:
                return false;
            case LinkOutcome::kTransportFailure:
                return Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED);
        }
        return false;
    }

    std::vector<uint64_t> cookies() const {
        std::lock_guard<std::mutex> guard(mCookieLock);
        return mCookies;
    }

    // The address of the proxy that the library holds, the cookie it must link with.
    uint64_t proxyAddress() { return reinterpret_cast<uintptr_t>(static_cast<IKivsyshal*>(this)); }

  private:
    const LinkOutcome mOutcome;
    mutable std::mutex mCookieLock;
    std::vector<uint64_t> mCookies;
};

kivfagent_init_params clientParams() {
    return kivfagent_init_params{0, "client", ResultRecorder::callbackFor(0)};
}

int initStartDownload(const kivfagent_init_params* params) {
    kivfagent_transfer_params transfer{};
    transfer.transactionId = 5;
    return kivfagent_init_start_download(params, &transfer);
}

// Waits, within a bound, until another thread blocks on gKivSysHalFileAgentLock, which the
// caller holds, so that a death notification that did not wait for the lock has ended the
// process before the caller goes on. glibc sets the lock word of a mutex with waiters to 2.
void waitForAnotherLocker() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (__atomic_load_n(&gKivSysHalFileAgentLock.__data.__lock, __ATOMIC_ACQUIRE) < 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

// The child's marker "proxy address N" is followed by the death line with N as its cookie.
MATCHER(LogsTheDeathWithTheProxyAddress, "") {
    const std::string marker = "proxy address ";
    const size_t at = arg.find(marker);
    if (at == std::string::npos) {
        *result_listener << "the child wrote no proxy address";
        return false;
    }
    const size_t end = arg.find('\n', at);
    const std::string address = arg.substr(at + marker.size(), end - at - marker.size());
    const std::string deathLine = "D kiv_file_hidl: Kivsyshal service hidl died " + address + "\n";
    *result_listener << "expected \"" << deathLine << "\" after the marker";
    return arg.find(deathLine, end) != std::string::npos;
}

class ConnectionTest : public AgentTest {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

struct InitOperation {
    const char* name;
    int (*call)(const kivfagent_init_params*);
};

void PrintTo(const InitOperation& row, std::ostream* os) { *os << row.name; }

class ConnectStepTest : public ConnectionTest,
                        public ::testing::WithParamInterface<InitOperation> {};

// Without a registered service an initialization gives 7 and names itself in the error line;
// the next one, once the service is registered, connects and registers with it.
TEST_P(ConnectStepTest, RetriesUntilTheServiceIsRegistered) {
    const kivfagent_init_params params = clientParams();
    LogCapture log;
    EXPECT_EQ(KIVFAGENT_SERVICE_UNAVAILABLE, GetParam().call(&params));
    EXPECT_EQ(1u, log.count(ANDROID_LOG_ERROR, kTag,
                            std::string(GetParam().name) + "(): Failed to get IKivsyshal object"));
    EXPECT_EQ(nullptr, acquireService());

    sp<FakeKivsyshal> service = registerFakeService();
    EXPECT_EQ(KIVFAGENT_SUCCESS, GetParam().call(&params));
    EXPECT_EQ(1u, service->callCount(ServiceOp::kInitialize));
    EXPECT_EQ(static_cast<IKivsyshal*>(service.get()), acquireService());
}

INSTANTIATE_TEST_SUITE_P(
        InitOperations, ConnectStepTest,
        ::testing::Values(InitOperation{"kivfagent_initialize", kivfagent_initialize},
                          InitOperation{"kivfagent_init_start_download", initStartDownload}),
        [](const auto& info) { return std::string(info.param.name); });

// A second initialization reuses the connection: no new lookup, one death link whose cookie is
// the proxy's address, and the same callback object registered both times.
TEST_F(ConnectionTest, SecondInitializationReusesTheConnection) {
    const kivfagent_init_params params = clientParams();
    sp<LinkRecordingService> service = new LinkRecordingService();
    ASSERT_EQ(OK, service->registerAsService("kivsyshal"));
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&params));

    // A second lookup would find this service instead.
    sp<FakeKivsyshal> replacement = new FakeKivsyshal();
    ASSERT_EQ(OK, replacement->registerAsService("kivsyshal"));
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&params));

    EXPECT_EQ(0u, replacement->callCount(ServiceOp::kInitialize));
    const std::vector<InitCall> calls = service->initCalls();
    ASSERT_EQ(2u, calls.size());
    ASSERT_NE(nullptr, calls[0].callback);
    EXPECT_EQ(calls[0].callback, calls[1].callback);
    EXPECT_EQ(static_cast<hal::V1_2::IKivsyshalCallback*>(gKivsyshalCallback.load()),
              calls[0].callback.get());
    EXPECT_THAT(service->cookies(), ElementsAre(service->proxyAddress()));
}

struct FailedLink {
    const char* name;
    LinkOutcome outcome;
    int32_t answer;
};

void PrintTo(const FailedLink& row, std::ostream* os) { *os << row.name; }

class FailedLinkTest : public ConnectionTest, public ::testing::WithParamInterface<FailedLink> {};

// A death link that the service refuses or that fails in transport is ignored: the
// initialization still returns the service's answer and stays connected.
TEST_P(FailedLinkTest, InitializationReturnsTheServiceAnswer) {
    const kivfagent_init_params params = clientParams();
    sp<LinkRecordingService> service = new LinkRecordingService(GetParam().outcome);
    ASSERT_EQ(OK, service->registerAsService("kivsyshal"));
    service->setAnswer(ServiceOp::kInitialize, GetParam().answer);

    EXPECT_EQ(GetParam().answer, kivfagent_initialize(&params));
    EXPECT_EQ(1u, service->cookies().size());
    EXPECT_EQ(static_cast<IKivsyshal*>(service.get()), acquireService());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FailedLinkTest,
                         ::testing::Values(FailedLink{"Refused", LinkOutcome::kRefused, 0},
                                           FailedLink{"TransportFailure",
                                                      LinkOutcome::kTransportFailure, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The death of the service ends the process with status 1, after the debug line that carries
// the cookie, the proxy's address.
TEST_F(ConnectionTest, ServiceDeathEndsTheProcess) {
    EXPECT_EXIT(
            {
                const kivfagent_init_params params = clientParams();
                sp<LinkRecordingService> service = new LinkRecordingService();
                if (service->registerAsService("kivsyshal") != 0) _exit(3);
                kivfagent_initialize(&params);
                say("proxy address %llu", static_cast<unsigned long long>(service->proxyAddress()));
                ::android::hardware::host::killService(service);
                awaitProcessEnd();
            },
            ::testing::ExitedWithCode(1), LogsTheDeathWithTheProxyAddress());
}

// The death notification waits for a thread that holds the library lock: the holder's last
// words come before the death line.
TEST_F(ConnectionTest, DeathWaitsForTheLockHolder) {
    EXPECT_EXIT(
            {
                const kivfagent_init_params params = clientParams();
                sp<FakeKivsyshal> service = registerFakeService();
                kivfagent_initialize(&params);
                std::promise<void> holding;
                std::future<void> held = holding.get_future();
                std::thread([&holding] {
                    KivSysHalFileAgentLock lock;
                    holding.set_value();
                    waitForAnotherLocker();
                    say("lock holder: releasing");
                }).detach();
                if (held.wait_for(kHangBound) != std::future_status::ready) {
                    say("HANG: the lock holder did not take the lock");
                    _exit(5);
                }
                ::android::hardware::host::killService(service);
                awaitProcessEnd();
            },
            ::testing::ExitedWithCode(1),
            ContainsInOrder({"lock holder: releasing", "Kivsyshal service hidl died"}));
}

}  // namespace
}  // namespace kivtest
