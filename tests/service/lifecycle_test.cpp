// Registration of the callback, delivery without the service's lock, shutdown, and the C glue
// that registers the service for clients.

#include <errno.h>
#include <kivsyshal_reference/reference_service.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"

using ::android::sp;

namespace kivtest {
namespace {

class LifecycleTest : public ServiceTest {};

// A null callback withdraws the registration: transfers still run, their results are dropped,
// and registering again brings results back.
TEST_F(LifecycleTest, NullCallbackDropsResults) {
    TempTree::writeFile(mTree.inRoot("src.bin"), patternBytes(9000));
    ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(nullptr));
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(1, "src.bin", "dropped.bin"));
    ASSERT_EQ(KIVSYSHAL_REF_OK, upload("dropped_upload.bin", patternBytes(10)));
    ASSERT_TRUE(mService->waitIdle(kResultTimeout));
    EXPECT_TRUE(mRecorder->results().empty());
    EXPECT_EQ(patternBytes(9000), TempTree::readFile(mTree.inRoot("dropped.bin")));
    EXPECT_TRUE(TempTree::exists(mTree.inRoot("dropped_upload.bin")));

    ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(mRecorder));
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(2, "src.bin", "delivered.bin"));
    ASSERT_TRUE(mRecorder->waitFor(2, "delivered.bin").has_value());
    ASSERT_TRUE(mService->waitIdle(kResultTimeout));
    EXPECT_EQ(1u, mRecorder->results().size());
}

// Results are delivered with no lock of the service held: another thread can call the
// service while the callback runs, and the callback can start the next transfer.
TEST_F(LifecycleTest, CallbackRunsWithoutTheServiceLock) {
    TempTree::writeFile(mTree.inRoot("src.bin"), patternBytes(100));
    std::promise<int32_t> chained;
    std::future<int32_t> chainedAnswer = chained.get_future();
    std::thread caller;
    bool answeredInTime = false;
    mRecorder->setOnResult([&](const ServiceResult& result) {
        if (result.transactionId != 1) return;
        caller =
                std::thread([&] { chained.set_value(startDownload(2, "src.bin", "chained.bin")); });
        answeredInTime = chainedAnswer.wait_for(kResultTimeout) == std::future_status::ready;
    });
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(1, "src.bin", "first.bin"));
    std::optional<ServiceResult> second = mRecorder->waitFor(2, "chained.bin");
    ASSERT_TRUE(mService->waitIdle(kResultTimeout));
    if (caller.joinable()) caller.join();
    EXPECT_TRUE(answeredInTime);
    EXPECT_EQ(KIVSYSHAL_REF_OK, chainedAnswer.get());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(KIVSYSHAL_REF_OK, second->errorCode);
}

// shutdown() stops a running transfer, removes its partial file, reports nothing, and every
// later request is answered UNAVAILABLE.
TEST_F(LifecycleTest, ShutdownStopsTransfersAndRefusesRequests) {
    startService(slowOptions());
    TempTree::writeFile(mTree.inRoot("big.bin"), patternBytes(64 * 1024));
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(1, "big.bin", "partial.bin"));
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(2, "big.bin", "queued.bin"));
    ASSERT_TRUE(mProgress.waitForBytes(1024));

    mService->shutdown();
    EXPECT_FALSE(mService->isReady());
    EXPECT_FALSE(TempTree::exists(mTree.inRoot("partial.bin")));
    EXPECT_FALSE(TempTree::exists(mTree.inRoot("queued.bin")));
    EXPECT_TRUE(mRecorder->results().empty());
    EXPECT_TRUE(mService->waitIdle(std::chrono::milliseconds(0)));

    EXPECT_EQ(KIVSYSHAL_REF_UNAVAILABLE, initialize(mRecorder));
    EXPECT_EQ(KIVSYSHAL_REF_UNAVAILABLE, startDownload(3, "big.bin", "late.bin"));
    EXPECT_EQ(KIVSYSHAL_REF_UNAVAILABLE, cancel(1));
    EXPECT_EQ(KIVSYSHAL_REF_UNAVAILABLE, upload("late_upload.bin", patternBytes(10)));
    mService->shutdown();
    EXPECT_FALSE(TempTree::exists(mTree.inRoot("late.bin")));
    EXPECT_FALSE(TempTree::exists(mTree.inRoot("late_upload.bin")));
}

// A service whose root cannot be opened serves nothing.
TEST_F(LifecycleTest, MissingRootServesNothing) {
    mService->shutdown();
    mService = new ReferenceKivsyshal(mTree.inRoot("missing"), fastOptions());
    EXPECT_FALSE(mService->isReady());
    EXPECT_EQ(KIVSYSHAL_REF_UNAVAILABLE, initialize(mRecorder));
    EXPECT_EQ(KIVSYSHAL_REF_UNAVAILABLE, startDownload(1, "a", "b"));
    EXPECT_EQ(KIVSYSHAL_REF_UNAVAILABLE, upload("c", patternBytes(1)));
}

// The C glue registers the service as "kivsyshal", where clients find it, and withdraws it.
TEST_F(LifecycleTest, GlueRegistersAndWithdrawsTheService) {
    using hal::V1_2::IKivsyshal;
    EXPECT_EQ(-EINVAL, kivsyshal_reference_start(nullptr));
    EXPECT_EQ(-EINVAL, kivsyshal_reference_start(""));
    EXPECT_EQ(-ENOENT, kivsyshal_reference_start(mTree.inRoot("missing").c_str()));
    EXPECT_EQ(nullptr, IKivsyshal::getService("kivsyshal"));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0, kivsyshal_reference_start(mTree.root().c_str()));
        EXPECT_EQ(-EALREADY, kivsyshal_reference_start(mTree.root().c_str()));
        sp<IKivsyshal> service = IKivsyshal::getService("kivsyshal");
        ASSERT_NE(nullptr, service);

        const std::string destination = "glue" + std::to_string(round) + ".bin";
        hal::V1_0::YurnFileAgentInit init;
        ::android::hardware::Return<int32_t> answer =
                service->kivfagent_initialize_sys_hal(init, mRecorder);
        ASSERT_TRUE(answer.isOk());
        EXPECT_EQ(KIVSYSHAL_REF_OK, static_cast<int32_t>(answer));
        hal::V1_0::YurnFileAgentUpload request;
        request.text1 = destination;
        request.data = patternBytes(20);
        request.dataLen = 20;
        answer = service->kivfagent_upload_request_sys_hal(request);
        ASSERT_TRUE(answer.isOk());
        EXPECT_EQ(KIVSYSHAL_REF_OK, static_cast<int32_t>(answer));
        ASSERT_TRUE(mRecorder->waitFor(0, destination).has_value());

        kivsyshal_reference_stop();
        EXPECT_EQ(nullptr, IKivsyshal::getService("kivsyshal"));
        service.clear();
        kivsyshal_reference_stop();
    }
}

}  // namespace
}  // namespace kivtest
