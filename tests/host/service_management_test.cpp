// The in-process service registry and death notification, which the library's reconnection
// and death handling rest on.

#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/HostServiceManagement.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using android::sp;
using android::wp;
using android::hardware::hidl_death_recipient;
using android::hardware::hidl_string;
using android::hardware::hidl_vec;
using android::hidl::base::V1_0::IBase;
namespace host = android::hardware::host;
using namespace std::chrono_literals;

constexpr auto kWait = 60s;

// Records every death it is told of and lets a test wait for them.
class RecordingRecipient : public hidl_death_recipient {
  public:
    struct Death {
        uint64_t cookie;
        const IBase* who;
        bool whoPromoted;
        std::thread::id thread;
    };

    void serviceDied(uint64_t cookie, const wp<IBase>& who) override {
        Death death{cookie, who.unsafe_get(), who.promote() != nullptr, std::this_thread::get_id()};
        std::lock_guard<std::mutex> lock(mMutex);
        mDeaths.push_back(death);
        mChanged.notify_all();
    }

    bool waitForDeaths(size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kWait, [&] { return mDeaths.size() >= count; });
    }

    std::vector<Death> deaths() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDeaths;
    }

  private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Death> mDeaths;
};

class ServiceManagementTest : public ::testing::Test {
  protected:
    void SetUp() override { host::resetServiceRegistry(); }
    void TearDown() override { host::resetServiceRegistry(); }
};

// A service is found under every descriptor it was registered with and only by its own name;
// a later registration replaces it, unregistering removes all of its own.
TEST_F(ServiceManagementTest, RegistersUnderEachDescriptor) {
    sp<IBase> first(new IBase);
    sp<IBase> second(new IBase);
    const std::string kV0 = "kiv.test@1.0::IThing";
    const std::string kV1 = "kiv.test@1.1::IThing";

    EXPECT_EQ(host::registerService(nullptr, {kV0}, "default"), android::BAD_VALUE);
    ASSERT_EQ(host::registerService(first, {kV1, kV0}, "default"), android::OK);
    EXPECT_EQ(host::getService(kV0, "default"), first);
    EXPECT_EQ(host::getService(kV1, "default"), first);
    EXPECT_EQ(host::getService(kV0, "other"), nullptr);
    EXPECT_EQ(host::getService("kiv.test@1.2::IThing", "default"), nullptr);

    ASSERT_EQ(host::registerService(second, {kV1}, "default"), android::OK);
    EXPECT_EQ(host::getService(kV1, "default"), second);
    EXPECT_EQ(host::getService(kV0, "default"), first);

    host::unregisterService(first);
    EXPECT_EQ(host::getService(kV0, "default"), nullptr);
    EXPECT_EQ(host::getService(kV1, "default"), second);
}

// killService() unregisters the service at once, then tells each live, still linked recipient,
// with its cookie and on a thread of the runtime; the links are used up.
TEST_F(ServiceManagementTest, KillServiceNotifiesLinkedRecipients) {
    sp<IBase> service(new IBase);
    ASSERT_EQ(host::registerService(service, {"kiv.test@1.0::IThing", IBase::descriptor}, "x"),
              android::OK);
    sp<RecordingRecipient> linked(new RecordingRecipient);
    sp<RecordingRecipient> unlinked(new RecordingRecipient);
    sp<RecordingRecipient> last(new RecordingRecipient);
    sp<RecordingRecipient> gone(new RecordingRecipient);
    wp<RecordingRecipient> goneWeak = gone;

    auto linkedNull = service->linkToDeath(nullptr, 0);
    ASSERT_TRUE(linkedNull.isOk());
    EXPECT_FALSE(linkedNull);
    ASSERT_TRUE(service->linkToDeath(linked, 11).withDefault(false));
    ASSERT_TRUE(service->linkToDeath(unlinked, 22).withDefault(false));
    ASSERT_TRUE(service->linkToDeath(gone, 44).withDefault(false));
    ASSERT_TRUE(service->linkToDeath(last, 33).withDefault(false));
    EXPECT_TRUE(service->unlinkToDeath(unlinked).withDefault(false));
    EXPECT_FALSE(service->unlinkToDeath(unlinked).withDefault(true));
    gone.clear();  // the link holds the recipient weakly
    ASSERT_EQ(goneWeak.promote(), nullptr);

    host::killService(service);
    EXPECT_EQ(host::getService("kiv.test@1.0::IThing", "x"), nullptr);
    EXPECT_EQ(host::getService(IBase::descriptor, "x"), nullptr);

    // Recipients are told in the order they were linked, so once `last` has heard, every
    // earlier one has too.
    ASSERT_TRUE(last->waitForDeaths(1));
    for (const auto& [recipient, cookie] :
         {std::pair{linked, uint64_t{11}}, std::pair{last, uint64_t{33}}}) {
        std::vector<RecordingRecipient::Death> deaths = recipient->deaths();
        ASSERT_EQ(deaths.size(), 1u);
        EXPECT_EQ(deaths[0].cookie, cookie);
        EXPECT_EQ(deaths[0].who, service.get());
        EXPECT_TRUE(deaths[0].whoPromoted);
        EXPECT_NE(deaths[0].thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(unlinked->deaths().empty());

    // A second death tells only what was linked since.
    sp<RecordingRecipient> relinked(new RecordingRecipient);
    ASSERT_TRUE(service->linkToDeath(relinked, 55).withDefault(false));
    host::killService(service);
    ASSERT_TRUE(relinked->waitForDeaths(1));
    EXPECT_EQ(relinked->deaths()[0].cookie, 55u);
    EXPECT_EQ(linked->deaths().size(), 1u);
}

// Resetting the registry drops every death link: a recipient linked before it is not told of a
// later death, one linked after it is (and is told after the earlier ones would have been).
TEST_F(ServiceManagementTest, ResetDropsEveryDeathLink) {
    sp<IBase> service(new IBase);
    sp<RecordingRecipient> dropped(new RecordingRecipient);
    ASSERT_TRUE(service->linkToDeath(dropped, 1).withDefault(false));
    host::resetServiceRegistry();
    sp<RecordingRecipient> after(new RecordingRecipient);
    ASSERT_TRUE(service->linkToDeath(after, 2).withDefault(false));
    host::killService(service);
    ASSERT_TRUE(after->waitForDeaths(1)) << "the recipient linked after the reset was not told";
    EXPECT_TRUE(dropped->deaths().empty()) << "a link made before the reset outlived it";
}

// Blocks in serviceDied() until released and uses the registry from there, as a client that
// reconnects on death does.
class BlockingRecipient : public hidl_death_recipient {
  public:
    void serviceDied(uint64_t /*cookie*/, const wp<IBase>& /*who*/) override {
        sp<IBase> found = host::getService(IBase::descriptor, "blocking");
        std::unique_lock<std::mutex> lock(mMutex);
        mReleasedInTime = mChanged.wait_for(lock, kWait, [&] { return mReleased; });
        mFoundAfterDeath = found != nullptr;
        mDone = true;
        mChanged.notify_all();
    }

    void release() {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }

    // Waits for serviceDied() to finish; returns whether it was released in time and did not
    // find the dead service.
    bool waitDone() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kWait, [&] { return mDone; }) && mReleasedInTime &&
               !mFoundAfterDeath;
    }

  private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mReleased = false;
    bool mReleasedInTime = false;
    bool mFoundAfterDeath = true;
    bool mDone = false;
};

// killService() returns without waiting for the recipients, which may call the registry.
TEST_F(ServiceManagementTest, KillServiceDoesNotWaitForRecipients) {
    sp<IBase> service(new IBase);
    ASSERT_EQ(host::registerService(service, {IBase::descriptor}, "blocking"), android::OK);
    sp<BlockingRecipient> recipient(new BlockingRecipient);
    ASSERT_TRUE(service->linkToDeath(recipient, 1).withDefault(false));
    host::killService(service);
    recipient->release();
    EXPECT_TRUE(recipient->waitDone());
}

// The base interface names itself and answers as a live local object.
TEST_F(ServiceManagementTest, BaseAnswersWithItsIdentity) {
    sp<IBase> base(new IBase);
    std::string descriptor;
    std::vector<std::string> chain;
    ASSERT_TRUE(base->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
    ASSERT_TRUE(base->interfaceChain([&](const hidl_vec<hidl_string>& c) {
                        for (const auto& d : c) chain.push_back(d);
                    }).isOk());
    EXPECT_EQ(descriptor, "android.hidl.base@1.0::IBase");
    EXPECT_EQ(chain, std::vector<std::string>{"android.hidl.base@1.0::IBase"});
    EXPECT_TRUE(base->ping().isOk());
    EXPECT_FALSE(base->isRemote());
    EXPECT_EQ(IBase::castFrom(base), base);
}

}  // namespace
