// A client whose callback cannot be called is dropped: its later results are not offered to it,
// its running transfers stop as a cancel stops them (partial file removed) but without a result,
// and a new registration brings results back.

#include <hidl/Status.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

#include <mutex>
#include <vector>

#include "service_fixture.h"

using ::android::sp;
using ::android::hardware::Return;

namespace kivtest {
namespace {

// Fails every delivery as a callback in a process that has gone does, and counts them.
class FailingCallback : public hal::V1_2::IKivsyshalCallback {
  public:
    Return<void> fagentCb(const hal::V1_0::YurnFileAgentResults&) override {
        return ::android::hardware::Status::fromStatusT(::android::DEAD_OBJECT);
    }
    Return<void> fagentCb_V1_1(const hal::V1_1::YurnFileAgentResults_V1_1& results) override {
        std::lock_guard<std::mutex> guard(mLock);
        mIds.push_back(results.transactionId);
        return ::android::hardware::Status::fromStatusT(::android::DEAD_OBJECT);
    }
    std::vector<uint32_t> ids() {
        std::lock_guard<std::mutex> guard(mLock);
        return mIds;
    }

  private:
    std::mutex mLock;
    std::vector<uint32_t> mIds;
};

class DeliveryTest : public ServiceTest {};

TEST_F(DeliveryTest, FailedDeliveryDropsTheClientAndStopsItsTransfers) {
    startService(slowOptions(/*workers=*/2));
    TempTree::writeFile(mTree.inRoot("big.bin"), patternBytes(64 * 1024));
    TempTree::writeFile(mTree.inRoot("small.bin"), patternBytes(100));
    sp<FailingCallback> failing = new FailingCallback();
    ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(failing));

    // Held between its chunks until it is stopped.
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(2, "big.bin", "running.bin"));
    ASSERT_TRUE(mProgress.waitForBytes(1024));
    // One chunk, so not held: its result is the delivery that fails.
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(1, "small.bin", "small_copy.bin"));
    ASSERT_TRUE(mService->waitIdle(kResultTimeout));
    EXPECT_EQ(std::vector<uint32_t>{1}, failing->ids());
    EXPECT_FALSE(TempTree::exists(mTree.inRoot("running.bin")));
    EXPECT_EQ(patternBytes(100), TempTree::readFile(mTree.inRoot("small_copy.bin")));
    EXPECT_EQ(KIVSYSHAL_REF_NOT_FOUND, cancel(2)) << "the stopped download is gone";

    // Dropped: results are not offered to anyone until the client registers again.
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(3, "small.bin", "unclaimed.bin"));
    ASSERT_TRUE(mService->waitIdle(kResultTimeout));
    EXPECT_EQ(std::vector<uint32_t>{1}, failing->ids());
    ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(mRecorder));
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(4, "small.bin", "claimed.bin"));
    std::optional<ServiceResult> result = mRecorder->waitFor(4, "claimed.bin");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(KIVSYSHAL_REF_OK, result->errorCode);
    EXPECT_EQ(1u, mRecorder->results().size());
}

}  // namespace
}  // namespace kivtest
