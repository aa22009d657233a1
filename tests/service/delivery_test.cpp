// A client whose callback cannot be called is dropped: its later results are not offered to it,
// its running and queued transfers stop as a cancel stops them (partial file removed) but
// without a result, and a new registration brings results back. A failure of a callback that the
// client has withdrawn or replaced meanwhile leaves its current registration standing.

#include <hidl/Status.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "service_fixture.h"

using ::android::sp;
using ::android::hardware::Return;

namespace kivtest {
namespace {

// Fails every delivery as a callback in a process that has gone does, and counts them. Gated,
// it holds each delivery until opened, so that a test can act while one is under way.
class FailingCallback : public hal::V1_2::IKivsyshalCallback {
  public:
    explicit FailingCallback(bool gated = false) : mOpen(!gated) {}

    Return<void> fagentCb(const hal::V1_0::YurnFileAgentResults&) override {
        return ::android::hardware::Status::fromStatusT(::android::DEAD_OBJECT);
    }
    Return<void> fagentCb_V1_1(const hal::V1_1::YurnFileAgentResults_V1_1& results) override {
        std::unique_lock<std::mutex> lock(mLock);
        mIds.push_back(results.transactionId);
        mChanged.notify_all();
        mChanged.wait_for(lock, kResultTimeout, [this] { return mOpen; });
        return ::android::hardware::Status::fromStatusT(::android::DEAD_OBJECT);
    }
    std::vector<uint32_t> ids() {
        std::lock_guard<std::mutex> guard(mLock);
        return mIds;
    }
    // Waits until a delivery has begun.
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kResultTimeout, [this] { return !mIds.empty(); });
    }
    void open() {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen = true;
        mChanged.notify_all();
    }

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<uint32_t> mIds;
    bool mOpen;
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

// While a delivery to a callback that then fails is under way, the client does one of these;
// the failure then drops only what it should.
TEST_F(DeliveryTest, FailureDropsOnlyWhatTheFailedCallbackStillHeld) {
    struct Case {
        const char* name;
        // Withdraws the failing callback (null) before registering the recorder, or replaces it.
        bool withdrawFirst;
        bool registerRecorder;
    };
    for (const Case& c : {Case{"dropped with queued and running downloads", false, false},
                          Case{"withdrawn and registered anew", true, true},
                          Case{"replaced by another callback", false, true}}) {
        SCOPED_TRACE(c.name);
        startService(slowOptions(/*workers=*/2));
        mRecorder = new RecordingCallback();
        TempTree::writeFile(mTree.inRoot("big.bin"), patternBytes(64 * 1024));
        TempTree::writeFile(mTree.inRoot("small.bin"), patternBytes(100));
        sp<FailingCallback> failing = new FailingCallback(/*gated=*/true);
        ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(failing));
        // One worker held by 2; 1 completes on the other, and its delivery is held. Of 4, 5 and
        // 6, one may run on the freed worker: the others are queued.
        ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(2, "big.bin", "running.bin"));
        ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(1, "small.bin", "one.bin"));
        ASSERT_TRUE(failing->waitEntered());
        for (uint32_t id : {4u, 5u, 6u}) {
            ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(id, "big.bin", "q" + std::to_string(id)));
        }
        if (c.withdrawFirst) {
            ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(nullptr));
        }
        if (c.registerRecorder) {
            ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(mRecorder));
        }
        failing->open();

        if (!c.registerRecorder) {
            // Dropped: every transfer of the client stops, queued ones are forgotten.
            ASSERT_TRUE(mService->waitIdle(kResultTimeout));
            for (uint32_t id : {2u, 4u, 5u, 6u}) {
                EXPECT_EQ(KIVSYSHAL_REF_NOT_FOUND, cancel(id)) << id;
            }
            EXPECT_TRUE(TempTree::partialsIn(mTree.root()).empty());
            ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(mRecorder));
            ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(5, "small.bin", "again.bin"));
            std::optional<ServiceResult> result = mRecorder->waitFor(5, "again.bin");
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(KIVSYSHAL_REF_OK, result->errorCode);
        } else {
            // The current registration stands: its transfers go on, and its results come.
            for (uint32_t id : {2u, 4u, 5u, 6u}) {
                EXPECT_EQ(KIVSYSHAL_REF_OK, cancel(id)) << id;
                std::optional<ServiceResult> result = mRecorder->waitFor(
                        id, id == 2 ? std::string("running.bin") : "q" + std::to_string(id));
                ASSERT_TRUE(result.has_value()) << id;
                EXPECT_EQ(KIVSYSHAL_REF_CANCELLED, result->errorCode);
            }
        }
        EXPECT_EQ(std::vector<uint32_t>{1}, failing->ids());
        mService->shutdown();
    }
}

// A callback held past the delivery bound has its client dropped as dead, and a fresh thread
// takes the held one's place; if the client withdrew and registered anew meanwhile, only the
// lane that the held delivery belongs to ends, and the new registration is served.
TEST_F(DeliveryTest, HeldPastTheBoundDropsOnlyTheLaneItHeld) {
    for (const bool registeredAnew : {false, true}) {
        SCOPED_TRACE(registeredAnew ? "registered anew" : "still registered");
        ReferenceKivsyshal::Options options = slowOptions(/*workers=*/2);
        options.deliveryThreads = 1;
        options.deliveryBound = std::chrono::milliseconds(20);
        startService(options);
        mRecorder = new RecordingCallback();
        TempTree::writeFile(mTree.inRoot("big.bin"), patternBytes(64 * 1024));
        TempTree::writeFile(mTree.inRoot("small.bin"), patternBytes(100));
        sp<FailingCallback> held = new FailingCallback(/*gated=*/true);
        ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(held));
        ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(2, "big.bin", "running.bin"));
        ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(1, "small.bin", "one.bin"));
        ASSERT_TRUE(held->waitEntered());
        if (registeredAnew) {
            ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(nullptr));
            ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(mRecorder));
        }
        // The watch gives up on the held thread: a second one runs beside it.
        const auto bound = std::chrono::steady_clock::now() + kResultTimeout;
        while (mService->deliveryThreads() < 2 && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(2u, mService->deliveryThreads()) << "no thread took the held one's place";
        if (registeredAnew) {
            ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(3, "small.bin", "three.bin"));
            std::optional<ServiceResult> result = mRecorder->waitFor(3, "three.bin");
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(KIVSYSHAL_REF_OK, result->errorCode);
            EXPECT_EQ(KIVSYSHAL_REF_OK, cancel(2)) << "the running download is still the client's";
        } else {
            // Dropped: its running download stops, and is no longer its to cancel.
            while (cancel(2) != KIVSYSHAL_REF_NOT_FOUND &&
                   std::chrono::steady_clock::now() < bound) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(KIVSYSHAL_REF_NOT_FOUND, cancel(2));
            EXPECT_FALSE(TempTree::exists(mTree.inRoot("running.bin")));
        }
        held->open();
        ASSERT_TRUE(mService->waitIdle(kResultTimeout));
        mService->shutdown();
    }
}

// A callback that passes for one in another process: the service links to its death, and the
// test makes it die (or be dead already when it is linked).
class FakeRemoteCallback : public RecordingCallback {
  public:
    explicit FakeRemoteCallback(bool deadAlready = false) : mDeadAlready(deadAlready) {}

    bool isRemote() const override { return true; }
    Return<bool> linkToDeath(const sp<::android::hardware::hidl_death_recipient>& recipient,
                             uint64_t cookie) override {
        std::lock_guard<std::mutex> guard(mLock);
        if (mDeadAlready) return false;
        mRecipient = recipient;
        mCookie = cookie;
        return true;
    }
    Return<bool> unlinkToDeath(const sp<::android::hardware::hidl_death_recipient>&) override {
        std::lock_guard<std::mutex> guard(mLock);
        const bool linked = mRecipient != nullptr;
        mRecipient = nullptr;
        return linked;
    }
    // Tells the linked recipient, if any, that this object's process has ended.
    void die() {
        sp<::android::hardware::hidl_death_recipient> recipient;
        uint64_t cookie;
        {
            std::lock_guard<std::mutex> guard(mLock);
            recipient = std::move(mRecipient);
            cookie = mCookie;
        }
        if (recipient != nullptr) recipient->serviceDied(cookie, this);
    }

  private:
    const bool mDeadAlready;
    std::mutex mLock;
    sp<::android::hardware::hidl_death_recipient> mRecipient;
    uint64_t mCookie = 0;
};

// The death of a client's callback drops the client (its running transfer stops, its results go
// nowhere), also when the callback is dead already as it is registered; the death of a callback
// that the client has replaced leaves the registration standing.
TEST_F(DeliveryTest, DeathOfTheCurrentCallbackOnlyDropsTheClient) {
    struct Case {
        const char* name;
        bool deadAtRegistration;
        // Registers a second callback before the first dies.
        bool replaced;
        bool dropped;
    };
    for (const Case& c : {Case{"dies while registered", false, false, true},
                          Case{"dead already when registered", true, false, true},
                          Case{"dies after it was replaced", false, true, false}}) {
        SCOPED_TRACE(c.name);
        startService(slowOptions(/*workers=*/2));
        TempTree::writeFile(mTree.inRoot("big.bin"), patternBytes(64 * 1024));
        TempTree::writeFile(mTree.inRoot("small.bin"), patternBytes(100));
        sp<FakeRemoteCallback> first = new FakeRemoteCallback(c.deadAtRegistration);
        sp<FakeRemoteCallback> second = new FakeRemoteCallback();
        ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(first));
        ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(2, "big.bin", "running.bin"));
        ASSERT_TRUE(mProgress.waitForBytes(1024));
        if (c.replaced) {
            ASSERT_EQ(KIVSYSHAL_REF_OK, initialize(second));
        }
        first->die();
        const std::string copy = std::string("copy-") + (c.replaced ? "r" : "") +
                                 (c.deadAtRegistration ? "d" : "") + ".bin";
        ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(3, "small.bin", copy));
        if (c.dropped) {
            // The results go nowhere; a drop at the death stopped the running download (dead at
            // its registration, the client was dropped before the download began).
            if (c.deadAtRegistration) {
                EXPECT_EQ(KIVSYSHAL_REF_OK, cancel(2));
            }
            ASSERT_TRUE(mService->waitIdle(kResultTimeout));
            if (!c.deadAtRegistration) {
                EXPECT_EQ(KIVSYSHAL_REF_NOT_FOUND, cancel(2));
            }
            EXPECT_TRUE(first->results().empty());
            EXPECT_FALSE(TempTree::exists(mTree.inRoot("running.bin")));
        } else {
            std::optional<ServiceResult> result = second->waitFor(3, copy);
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(KIVSYSHAL_REF_OK, result->errorCode);
            EXPECT_EQ(KIVSYSHAL_REF_OK, cancel(2)) << "the running download is still the client's";
            ASSERT_TRUE(second->waitFor(2, "running.bin").has_value());
            EXPECT_TRUE(first->results().empty());
        }
        mService->shutdown();
    }
}

}  // namespace
}  // namespace kivtest
