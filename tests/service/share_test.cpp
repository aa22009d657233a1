// Each client has a share of the transfers, and the workers take the clients' transfers in turn.
// The clients are played by this process: the service is told which client a call comes from.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace kivtest {
namespace {

// The client the next call comes from.
uint64_t gCaller = 1;

class ShareTest : public ServiceTest {
  protected:
    static ReferenceKivsyshal::Options withClients(ReferenceKivsyshal::Options options) {
        options.callingClient = [] { return gCaller; };
        return options;
    }
    void TearDown() override {
        ServiceTest::TearDown();
        gCaller = 1;
    }
};

// A client at its share is answered UNAVAILABLE for its own new transfers only; another client
// is accepted meanwhile. Once the results of its transfers are delivered, the client's share is
// free again.
TEST_F(ShareTest, ClientAtItsShareIsRefusedAlone) {
    ReferenceKivsyshal::Options options = withClients(slowOptions(/*workers=*/1));
    options.clientShare = 2;
    startService(options);
    TempTree::writeFile(mTree.inRoot("big.bin"), patternBytes(64 * 1024));
    for (uint64_t client : {1u, 2u}) {
        gCaller = client;
        ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(mRecorder));
    }
    gCaller = 1;
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(1, "big.bin", "a1"));
    ASSERT_EQ(KIVSYSHAL_REF_OK, upload("a2", patternBytes(10)));
    EXPECT_EQ(KIVSYSHAL_REF_UNAVAILABLE, startDownload(3, "big.bin", "a3"));
    EXPECT_EQ(KIVSYSHAL_REF_UNAVAILABLE, upload("a4", patternBytes(10)));
    gCaller = 2;
    EXPECT_EQ(KIVSYSHAL_REF_OK, startDownload(1, "big.bin", "b1"));
    EXPECT_EQ(KIVSYSHAL_REF_OK, startDownload(2, "big.bin", "b2"));
    EXPECT_EQ(KIVSYSHAL_REF_UNAVAILABLE, startDownload(3, "big.bin", "b3"));

    // Their downloads cancelled (the upload completes), both shares are free again.
    gCaller = 1;
    ASSERT_EQ(KIVSYSHAL_REF_OK, cancel(1));
    gCaller = 2;
    ASSERT_EQ(KIVSYSHAL_REF_OK, cancel(1));
    ASSERT_EQ(KIVSYSHAL_REF_OK, cancel(2));
    ASSERT_TRUE(mService->waitIdle(kResultTimeout));
    std::optional<ServiceResult> uploaded = mRecorder->waitFor(0, "a2");
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_EQ(KIVSYSHAL_REF_OK, uploaded->errorCode);
    for (uint64_t client : {1u, 2u}) {
        gCaller = client;
        EXPECT_EQ(KIVSYSHAL_REF_OK, startDownload(5, "big.bin", "again" + std::to_string(client)));
        EXPECT_EQ(KIVSYSHAL_REF_OK, upload("up" + std::to_string(client), patternBytes(10)));
        EXPECT_EQ(KIVSYSHAL_REF_UNAVAILABLE, upload("no" + std::to_string(client), {}));
        EXPECT_EQ(KIVSYSHAL_REF_OK, cancel(5));
    }
    ASSERT_TRUE(mService->waitIdle(kResultTimeout));
}

// With one worker held by client 1's first transfer, client 1 queues five more and then client 2
// one (transaction 100): client 2's runs after one more of client 1's, not after all of them.
TEST_F(ShareTest, WorkersTakeTheClientsTransfersInTurn) {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    bool held = false;
    std::vector<uint32_t> order;
    ReferenceKivsyshal::Options options = withClients(fastOptions());
    options.workerCount = 1;
    options.onProgress = [&](uint32_t transactionId, uint64_t) {
        std::unique_lock<std::mutex> guard(lock);
        order.push_back(transactionId);
        held = true;
        changed.notify_all();
        changed.wait_for(guard, kResultTimeout, [&] { return released; });
    };
    startService(options);
    TempTree::writeFile(mTree.inRoot("small.bin"), patternBytes(100));
    gCaller = 1;
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(1, "small.bin", "a1"));
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, kResultTimeout, [&] { return held; }));
    }
    for (uint32_t id = 2; id <= 6; ++id) {
        ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(id, "small.bin", "a" + std::to_string(id)));
    }
    gCaller = 2;
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(100, "small.bin", "b1"));
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(mService->waitIdle(kResultTimeout));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 100, 3, 4, 5, 6}), order);
}

}  // namespace
}  // namespace kivtest
