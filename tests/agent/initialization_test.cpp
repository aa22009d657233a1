// Where kivfagent_initialize and kivfagent_init_start_download part ways: what a non-zero
// initialize answer does, when signal handlers are installed, what a transport failure leaves
// behind, muted initialization, and the simulated results that replace or follow service calls.

#include <gtest/gtest.h>
#include <hidl/HostServiceManagement.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "operation_table.h"
#include "test_hooks/simulated_results.h"
#include "throwing_kivsyshal.h"

namespace opstest {
namespace {

using kivtest::enableTestHooks;
using kivtest::ResultRecorder;
using kivtest::setProperty;

constexpr int kAllHandled = 5;

using InitializationTest = OperationsTest;

// Which answer an initialization returns and logs, and whether the handlers and the start
// follow: kivfagent_initialize installs them whatever the initialize answer; a non-zero one,
// positive or negative, ends kivfagent_init_start_download (no handlers, no start); after
// initialize 0 it installs them and logs only the start's answer.
TEST_F(InitializationTest, TheAnswerDecidesWhatFollowsTheInitialize) {
    const struct {
        const char* entry;
        ServiceOp answering;
        int answer;
        const char* callee;
        int handlers;
        size_t starts;
    } kCases[] = {
            {"kivfagent_initialize", ServiceOp::kInitialize, 3,
             "kivsyshal::kivfagent_initialize_sys_hal()", kAllHandled, 0},
            {"kivfagent_init_start_download", ServiceOp::kInitialize, 3,
             "kivsyshal::kivfagent_initialize_sys_hal()", 0, 0},
            {"kivfagent_init_start_download", ServiceOp::kInitialize, -1,
             "kivsyshal::kivfagent_initialize_sys_hal()", 0, 0},
            {"kivfagent_init_start_download", ServiceOp::kInitialize, INT32_MIN,
             "kivsyshal::kivfagent_initialize_sys_hal()", 0, 0},
            {"kivfagent_init_start_download", ServiceOp::kStart, 4,
             "kivsyshal::kivfagent_start_download_sys_hal()", kAllHandled, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.entry) + " answered " + std::to_string(c.answer));
        restart();
        registerFakeService()->setAnswer(c.answering, c.answer);
        ASSERT_EQ(0, installedHandlers());
        EXPECT_EQ(c.answer, operationNamed(c.entry).call(validRecords()));
        EXPECT_EQ(std::vector<std::string>{debugLine(std::string(c.entry) + "(): " + c.callee +
                                                     " returns " + std::to_string(c.answer))},
                  logged());
        EXPECT_EQ(c.handlers, installedHandlers());
        EXPECT_EQ(c.starts, mService->callCount(ServiceOp::kStart));
    }
}

// A failed initialize transport installs nothing but keeps connection and stored callback.
TEST_F(InitializationTest, TransportFailureOfInitializeKeepsTheConnection) {
    for (const char* entry : {"kivfagent_initialize", "kivfagent_init_start_download"}) {
        SCOPED_TRACE(entry);
        const Operation& op = operationNamed(entry);
        restart();
        registerFakeService()->failTransport(ServiceOp::kInitialize);
        EXPECT_EQ(KIVFAGENT_FAILURE, op.call(validRecords()));
        EXPECT_EQ(0, installedHandlers());
        EXPECT_EQ(mInit.result_cb, storedCallback());

        // Gone from the registry: only a connection kept from the first call can reach it.
        ::android::hardware::host::unregisterService(mService);
        mService->setAnswer(ServiceOp::kInitialize, 6);
        mLog.clear();
        EXPECT_EQ(6, op.call(validRecords()));
        EXPECT_EQ(
                std::vector<std::string>{debugLine(expand(
                        "%s(): kivsyshal::kivfagent_initialize_sys_hal() returns %d", op.name, 6))},
                logged());
        EXPECT_EQ(2u, mService->initCalls().size());
    }
}

// Muted initializations register nothing: results keep reaching the callback stored before.
TEST_F(InitializationTest, MutedInitializationStoresNothing) {
    for (const char* entry : {"kivfagent_initialize", "kivfagent_init_start_download"}) {
        SCOPED_TRACE(entry);
        const Operation& op = operationNamed(entry);
        restart();
        connect(ResultRecorder::callbackFor(0));
        enableTestHooks();
        setProperty(kivtest::kMuteProperty, "1");
        kivfagent_init_params muted = mInit;
        muted.result_cb = ResultRecorder::callbackFor(1);
        EXPECT_EQ(KIVFAGENT_SUCCESS, op.call({&muted, &mTransfer, &mUpload}));
        setProperty(kivtest::kMuteProperty, "");

        EXPECT_EQ(1u, mService->initCalls().size());
        EXPECT_EQ(0u, mService->callCount(ServiceOp::kStart));
        auto callback = mService->latestCallback();
        ASSERT_NE(nullptr, callback);
        std::thread service([&] {
            EXPECT_TRUE(callback->fagentCb_V1_1(kivtest::makeResultsV1_1(0, 9)).isOk());
        });
        {
            kivtest::HangWatch watch("delivering a result after a muted initialization");
            service.join();
        }
        EXPECT_EQ(1u, ResultRecorder::slot(0).count());
        EXPECT_EQ(0u, ResultRecorder::slot(1).count());
    }
}

// Callback-code hook: kivfagent_initialize asks the service, installs, returns 0, simulates 1111.
TEST_F(InitializationTest, InitializeFollowsTheServiceWithASimulatedResult) {
    registerFakeService()->setAnswer(ServiceOp::kInitialize, 5);
    enableTestHooks();
    setProperty(kivtest::kCallbackCodeProperty, "42");
    EXPECT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&mInit));
    EXPECT_EQ(1u, mService->initCalls().size());
    EXPECT_EQ(kAllHandled, installedHandlers());
    EXPECT_EQ(1u, mLog.count(ANDROID_LOG_DEBUG, kivtest::kTag, "kivfagent_initialize:460 exit"));

    ASSERT_TRUE(ResultRecorder::slot(0).waitForCount(1));
    EXPECT_TRUE(waitForSimulatedDelivery());
    const auto results = ResultRecorder::slot(0).results();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(42, results[0].errorCode);
    EXPECT_EQ(1111u, results[0].transactionId);
}

// Callback-code hook: init_start_download simulates the transfer's id instead of starting.
TEST_F(InitializationTest, InitStartDownloadSimulatesInPlaceOfTheStart) {
    registerFakeService();
    enableTestHooks();
    setProperty(kivtest::kCallbackCodeProperty, "42");
    EXPECT_EQ(KIVFAGENT_SUCCESS, kivfagent_init_start_download(&mInit, &mTransfer));
    EXPECT_EQ(0u, mService->callCount(ServiceOp::kStart));
    EXPECT_EQ(kAllHandled, installedHandlers());
    EXPECT_EQ(1u, mLog.count(ANDROID_LOG_DEBUG, kivtest::kTag,
                             "kivfagent_init_start_download:759 exit"));

    ASSERT_TRUE(ResultRecorder::slot(0).waitForCount(1));
    EXPECT_TRUE(waitForSimulatedDelivery());
    const auto results = ResultRecorder::slot(0).results();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(42, results[0].errorCode);
    EXPECT_EQ(mTransfer.transactionId, results[0].transactionId);
}

// A non-zero initialize answer returns before the callback-code hook: nothing simulated.
TEST_F(InitializationTest, InitStartDownloadWithNonZeroInitializeSimulatesNothing) {
    registerFakeService()->setAnswer(ServiceOp::kInitialize, 5);
    enableTestHooks();
    setProperty(kivtest::kCallbackCodeProperty, "42");
    markSimulatedResult();
    EXPECT_EQ(5, kivfagent_init_start_download(&mInit, &mTransfer));
    EXPECT_FALSE(simulatedResultStarted());
    EXPECT_EQ(0u, mService->callCount(ServiceOp::kStart));
    EXPECT_EQ(0, installedHandlers());
    EXPECT_EQ(0u, mLog.count(ANDROID_LOG_DEBUG, kivtest::kTag,
                             "kivfagent_init_start_download:759 exit"));
}

// A throw inside the connect step gives 7 with one error line and leaves the lock free.
TEST_F(InitializationTest, ExceptionInTheConnectStepGivesServiceUnavailable) {
    ::android::sp<ThrowingKivsyshal> service = new ThrowingKivsyshal();
    ASSERT_EQ(0, service->registerAsService("kivsyshal"));
    mService = service;
    service->throwFromLinkToDeath(Throw::kRuntimeError);
    EXPECT_EQ(KIVFAGENT_SERVICE_UNAVAILABLE, kivfagent_initialize(&mInit));
    EXPECT_EQ(std::vector<std::string>{errorLine(
                      "kivfagent_initialize(): internal failure, returns 7")},
              logged());
    EXPECT_EQ(0u, service->initCalls().size());
    EXPECT_TRUE(lockIsFree());
}

}  // namespace
}  // namespace opstest
