// The HAL package as the generator makes it, wherever a client or a service could tell: casts
// that give a Return, one per ancestor; lookups by every kind of name, waiting or not; checked
// registration; equality and text of every record.

#include <gtest/gtest.h>
#include <hidl/HostServiceManagement.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

#include <string>
#include <type_traits>
#include <utility>

namespace {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;
namespace kv = ::vendor::ruv::hardware::kivsyshal;

// Compares the exact type of I::castFrom when given an sp<P>. The call sits inside decltype and
// declval, so it is never run and needs no object. An overload returning a bare sp<I> would make
// the constant false and stop the build at the assertions below.
template <typename I, typename P>
constexpr bool kCastGivesReturn =
        std::is_same_v<decltype(I::castFrom(std::declval<sp<P>>())), Return<sp<I>>>;
static_assert(kCastGivesReturn<kv::V1_2::IKivsyshal, kv::V1_2::IKivsyshal>);
static_assert(kCastGivesReturn<kv::V1_2::IKivsyshal, kv::V1_1::IKivsyshal>);
static_assert(kCastGivesReturn<kv::V1_2::IKivsyshal, kv::V1_0::IKivsyshal>);
static_assert(kCastGivesReturn<kv::V1_2::IKivsyshal, IBase>);
static_assert(kCastGivesReturn<kv::V1_1::IKivsyshal, kv::V1_0::IKivsyshal>);
static_assert(kCastGivesReturn<kv::V1_2::IKivsyshalCallback, kv::V1_0::IKivsyshalCallback>);
static_assert(kCastGivesReturn<kv::V1_2::IKivsyshalCallback, IBase>);

// A concrete service to register and cast. The tests below compare object pointers and never call
// these methods, so the answers 1 to 4 only tell the methods apart.
class Service : public kv::V1_2::IKivsyshal {
  public:
    Return<int32_t> kivfagent_upload_request_sys_hal(
            const kv::V1_0::YurnFileAgentUpload&) override {
        return 1;
    }
    Return<int32_t> kivfagent_initialize_sys_hal(const kv::V1_0::YurnFileAgentInit&,
                                                 const sp<kv::V1_2::IKivsyshalCallback>&) override {
        return 2;
    }
    Return<int32_t> kivfagent_start_download_sys_hal(
            const kv::V1_0::YurnFileAgentRequest&) override {
        return 3;
    }
    Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const kv::V1_0::YurnFileAgentRequest&) override {
        return 4;
    }
};

class Callback : public kv::V1_2::IKivsyshalCallback {
  public:
    Return<void> fagentCb(const kv::V1_0::YurnFileAgentResults&) override { return Void(); }
    Return<void> fagentCb_V1_1(const kv::V1_1::YurnFileAgentResults_V1_1&) override {
        return Void();
    }
};

class KivsyshalPackageTest : public ::testing::Test {
  protected:
    // The registry outlives a single test, so a name left registered could be found by the next
    // one. LooksUpByEveryKindOfName depends on this, since it expects "default" to be absent at
    // first. GoogleTest runs TearDown even when an ASSERT ends the test body early.
    void TearDown() override { ::android::hardware::host::resetServiceRegistry(); }
};

// The caller names I, and P is deduced from the argument, so the static type of the pointer passed
// in picks the castFrom overload under test.
template <typename I, typename P>
sp<I> cast(const sp<P>& parent) {
    Return<sp<I>> result = I::castFrom(parent);
    EXPECT_TRUE(result.isOk());
    // The value is read only from an ok Return, because taking it from a failed one ends the
    // process. A failed cast is recorded by the EXPECT above and then yields null.
    return result.isOk() ? static_cast<sp<I>>(result) : nullptr;
}

// A cast from any ancestor gives the object when it is of the interface, null when it is not
// (or is null), always as a Return that is ok.
TEST_F(KivsyshalPackageTest, CastsFromEveryAncestor) {
    sp<Service> service = new Service();
    sp<Callback> callback = new Callback();
    // These variables all hold the same object; only their static types differ, which is what
    // selects a different ancestor's overload in each cast below.
    const sp<IBase> serviceBase = service;
    const sp<kv::V1_0::IKivsyshal> service10 = service;
    const sp<kv::V1_1::IKivsyshal> service11 = service;
    // Comparing raw pointers checks identity: a proxy or a copy in place of the original service
    // would fail.
    EXPECT_EQ(service.get(), cast<kv::V1_2::IKivsyshal>(serviceBase).get());
    EXPECT_EQ(service.get(), cast<kv::V1_2::IKivsyshal>(service10).get());
    EXPECT_EQ(service.get(), cast<kv::V1_2::IKivsyshal>(service11).get());
    EXPECT_EQ(service.get(), cast<kv::V1_1::IKivsyshal>(service10).get());
    const sp<kv::V1_2::IKivsyshal> service12 = service;
    EXPECT_EQ(service.get(), cast<kv::V1_2::IKivsyshal>(service12).get());
    // The callback is a live object of another interface, so null here means the type was checked
    // and did not match. The explicit sp<IBase> makes P the common base.
    EXPECT_EQ(nullptr, cast<kv::V1_2::IKivsyshal>(sp<IBase>(callback)));
    EXPECT_EQ(nullptr, cast<kv::V1_2::IKivsyshalCallback>(serviceBase));
    EXPECT_EQ(nullptr, cast<kv::V1_2::IKivsyshal>(sp<IBase>()));
    const sp<kv::V1_0::IKivsyshalCallback> callback10 = callback;
    EXPECT_EQ(callback.get(), cast<kv::V1_2::IKivsyshalCallback>(callback10).get());
}

// getService and tryGetService find a registered service by every kind of name, under the
// descriptor of each version it extends, and give null for an instance nobody registered.
TEST_F(KivsyshalPackageTest, LooksUpByEveryKindOfName) {
    sp<Service> service = new Service();
    // An ASSERT, because without this registration every lookup below would fail too. This one
    // registration also serves the 1.0 and 1.1 lookups.
    ASSERT_EQ(0, service->registerAsService("kivsyshal"));
    const hidl_string hidlName("kivsyshal");
    const char* cName = "kivsyshal";
    EXPECT_EQ(service.get(), kv::V1_2::IKivsyshal::getService(std::string("kivsyshal")).get());
    EXPECT_EQ(service.get(), kv::V1_2::IKivsyshal::getService(cName).get());
    EXPECT_EQ(service.get(), kv::V1_2::IKivsyshal::getService(hidlName).get());
    EXPECT_EQ(service.get(), kv::V1_2::IKivsyshal::tryGetService(std::string("kivsyshal")).get());
    EXPECT_EQ(service.get(), kv::V1_2::IKivsyshal::tryGetService(cName).get());
    EXPECT_EQ(service.get(), kv::V1_2::IKivsyshal::tryGetService(hidlName).get());
    EXPECT_EQ(service.get(), kv::V1_0::IKivsyshal::getService(cName).get());
    EXPECT_EQ(service.get(), kv::V1_1::IKivsyshal::tryGetService(cName).get());
    // The test counts on getService returning null for an unregistered name; a call that waited
    // for the service would hang here.
    EXPECT_EQ(nullptr, kv::V1_2::IKivsyshal::getService("other"));
    EXPECT_EQ(nullptr, kv::V1_2::IKivsyshal::tryGetService("other"));
    EXPECT_EQ(nullptr, kv::V1_2::IKivsyshal::getService());  // "default"
    // The bool is not a name, so the instance is still "default". These checks must come before
    // byDefault is registered below.
    EXPECT_EQ(nullptr, kv::V1_2::IKivsyshal::tryGetService(false));
    sp<Service> byDefault = new Service();
    ASSERT_EQ(0, byDefault->registerAsService());
    EXPECT_EQ(byDefault.get(), kv::V1_2::IKivsyshal::getService(false).get());
    EXPECT_EQ(byDefault.get(), kv::V1_2::IKivsyshal::tryGetService().get());
}

// Every record compares field by field and reads as text with each field named.
TEST(KivsyshalRecordsTest, EqualityAndText) {
    kv::V1_0::YurnFileAgentInit init{};
    init.initValue = 7;
    init.initText = "client";
    kv::V1_0::YurnFileAgentInit same = init;
    EXPECT_TRUE(init == same);
    EXPECT_FALSE(init != same);
    // Changes only the copy; the text check below still finds "client" in init, so the two strings
    // are separate.
    same.initText = "other";
    EXPECT_TRUE(init != same);
    EXPECT_EQ("{.initValue = 7, .initText = \"client\"}", toString(init));

    kv::V1_0::YurnFileAgentRequest request{};
    request.transactionId = 9;
    request.text1 = "src";
    kv::V1_0::YurnFileAgentRequest otherRequest = request;
    EXPECT_TRUE(request == otherRequest);
    // Changes a single array element and leaves the other fields equal, so the comparison must
    // look inside the array.
    otherRequest.head[15] = 1;
    EXPECT_FALSE(request == otherRequest);
    EXPECT_NE(std::string::npos, toString(request).find(".transactionId = 9, .text1 = \"src\""))
            << toString(request);

    kv::V1_0::YurnFileAgentUpload upload{};
    // The assignment copies the elements into the record's own vector. dataLen is a separate field
    // and is set by hand to match.
    upload.data = std::vector<uint8_t>{1, 2, 3};
    upload.dataLen = 3;
    kv::V1_0::YurnFileAgentUpload otherUpload = upload;
    EXPECT_TRUE(upload == otherUpload);
    // Were the buffer shared with upload, both records would change together and the inequality
    // below would fail.
    otherUpload.data[2] = 4;
    EXPECT_TRUE(upload != otherUpload);
    EXPECT_NE(std::string::npos, toString(upload).find(".data = [1, 2, 3], .dataLen = 3"))
            << toString(upload);

    kv::V1_0::YurnFileAgentResults results{};
    results.errorCode = -5;
    kv::V1_0::YurnFileAgentResults otherResults = results;
    EXPECT_TRUE(results == otherResults);
    otherResults.number1 = 1;
    EXPECT_FALSE(results == otherResults);
    // Position 0 means the text starts with errorCode, sign included.
    EXPECT_EQ(0u, toString(results).find("{.errorCode = -5, "));

    kv::V1_1::YurnFileAgentResults_V1_1 results11{};
    results11.httpResp = "200 OK";
    kv::V1_1::YurnFileAgentResults_V1_1 otherResults11 = results11;
    EXPECT_TRUE(results11 == otherResults11);
    otherResults11.httpResp = "404";
    EXPECT_TRUE(results11 != otherResults11);
    // The closing brace in the pattern pins httpResp as the last field printed.
    EXPECT_NE(std::string::npos, toString(results11).find(", .httpResp = \"200 OK\"}"))
            << toString(results11);
}

}  // namespace
