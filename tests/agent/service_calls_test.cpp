// What reaches the service: each operation's record as converted (values, texts, head, numbers
// bit for bit, the callback object), cancel without text3, upload bytes, and the refusal of an
// upload whose data comes with a negative data_len.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "connection.h"
#include "operation_table.h"
#include "test_hooks/simulated_results.h"

namespace opstest {
namespace {

using kivtest::enableTestHooks;
using kivtest::setProperty;
using kivtest::hal::V1_0::YurnFileAgentRequest;
using kivtest::hal::V1_0::YurnFileAgentUpload;

// Stricter than `==`: 0.0 and -0.0 differ here, and a NaN equals itself when its bits match.
bool sameBits(double a, double b) { return memcmp(&a, &b, sizeof(double)) == 0; }

using RequestsTest = OperationsTest;

// The init value and text reach the service with the one callback object; null text is empty.
TEST_F(RequestsTest, InitializeSendsValueTextAndTheCallbackObject) {
    registerFakeService();
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&mInit));
    kivfagent_init_params noText = mInit;
    // All bits set, so a value that lost its upper bits on the way would show.
    noText.init_value = 0xffffffffu;
    noText.init_text = nullptr;
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&noText));

    const auto calls = mService->initCalls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0x11223344u, calls[0].initValue);
    EXPECT_EQ("client init", calls[0].initText);
    EXPECT_EQ(0xffffffffu, calls[1].initValue);
    EXPECT_EQ("", calls[1].initText);
    ASSERT_NE(nullptr, calls[0].callback);
    // Both calls must carry the same object, not two equal ones, so the addresses are compared.
    EXPECT_EQ(calls[0].callback.get(), calls[1].callback.get());
    // The cast brings the library's pointer to the interface type first, since converting to a
    // base class may change the address.
    EXPECT_EQ(static_cast<kivtest::hal::V1_2::IKivsyshalCallback*>(gKivsyshalCallback.load()),
              calls[0].callback.get());
}

// Transfer records reach start and cancel field for field; cancel sends text3 empty.
TEST_F(RequestsTest, TransferRecordsReachTheServiceAsGiven) {
    // Each case names the list of recorded calls to read, because `kivfagent_init_start_download`
    // delivers its request through the same service call as a plain start. `mTransfer.text3` is
    // "text three" in all three cases, so the empty string expected for cancel shows that the text
    // was left out.
    const struct {
        const char* entry;
        std::vector<YurnFileAgentRequest> (kivtest::FakeKivsyshal::*calls)() const;
        const char* text3;
    } cases[] = {
            {"kivfagent_start_download", &kivtest::FakeKivsyshal::startCalls, "text three"},
            {"kivfagent_init_start_download", &kivtest::FakeKivsyshal::startCalls, "text three"},
            {"kivfagent_cancel_download", &kivtest::FakeKivsyshal::cancelCalls, ""},
    };
    // A null text has to arrive as an empty one. Setting it once is enough, because `restart()`
    // leaves the records alone.
    mTransfer.text4 = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Two cases read `startCalls`, so each needs a newly registered service for the count of
        // one to hold. The extra initialize made by `connect()` doesn't add to the start or cancel
        // calls.
        restart();
        connect();
        ASSERT_EQ(KIVFAGENT_SUCCESS, operationNamed(c.entry).call(validRecords()));
        const auto requests = ((*mService).*c.calls)();
        ASSERT_EQ(1u, requests.size());
        const YurnFileAgentRequest& sent = requests[0];
        // Compared by length, since the head starts with a zero byte and a string comparison would
        // end there.
        EXPECT_EQ(0, memcmp(mTransfer.head, sent.head.data(), sizeof(mTransfer.head)));
        EXPECT_TRUE(sameBits(mTransfer.number1, sent.number1));
        EXPECT_TRUE(sameBits(mTransfer.number2, sent.number2));
        EXPECT_EQ(mTransfer.transactionId, sent.transactionId);
        EXPECT_EQ(std::string(mTransfer.text1), sent.text1.c_str());
        EXPECT_EQ(std::string(mTransfer.text2), sent.text2.c_str());
        EXPECT_EQ(std::string(c.text3), sent.text3.c_str());
        EXPECT_TRUE(sent.text4.empty());
    }
}

// An upload sends its fields and a copy of its bytes; without data its data_len still goes.
TEST_F(RequestsTest, UploadSendsItsBytes) {
    // An upload doesn't connect by itself; without this it would return 1 and send nothing.
    connect();
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_upload_request(&mUpload));
    // A negative length is accepted when there is no data: -3 reaches the service unchanged beside
    // an empty byte vector. With data present, the next test expects a refusal.
    kivfagent_upload_params noData = mUpload;
    noData.data = nullptr;
    noData.data_len = -3;
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_upload_request(&noData));

    const auto uploads = mService->uploadCalls();
    ASSERT_EQ(2u, uploads.size());
    const YurnFileAgentUpload& sent = uploads[0];
    EXPECT_EQ(0, memcmp(mUpload.head, sent.head.data(), sizeof(mUpload.head)));
    // The casts compare bit patterns whatever the signedness of the service's fields. Both values
    // have their top bit set: 0xbeef, for instance, reads as -16657 in a signed 16-bit field.
    EXPECT_EQ(0x89abcdefu, static_cast<uint32_t>(sent.number1));
    EXPECT_EQ(0xbeefu, static_cast<uint16_t>(sent.number2));
    EXPECT_EQ("upload text", std::string(sent.text1.c_str()));
    EXPECT_EQ(5, sent.dataLen);
    EXPECT_EQ(std::vector<uint8_t>(std::begin(kUploadBytes), std::end(kUploadBytes)),
              std::vector<uint8_t>(sent.data.data(), sent.data.data() + sent.data.size()));
    EXPECT_EQ(-3, uploads[1].dataLen);
    EXPECT_EQ(0u, uploads[1].data.size());
}

// Data with a negative data_len gives 2 after the connection check, before the hook.
TEST_F(RequestsTest, NegativeDataLenWithDataIsRefused) {
    // The cases fix the order of the checks. Unconnected, the same record gives 1, so the
    // connection is checked before the length; with a callback code set it still gives 2 and no
    // simulated result starts.
    const struct {
        const char* name;
        bool connect;
        bool callbackCode;
        int expected;
    } cases[] = {
            {"connected", true, false, KIVFAGENT_INVALID_ARG},
            {"callback code set", true, true, KIVFAGENT_INVALID_ARG},
            {"not connected", false, false, KIVFAGENT_FAILURE},
    };
    for (const char* entry : {"kivfagent_upload_request", "yurnfagent_upload_request"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(entry) + ", " + c.name);
            restart();
            // Registered in the unconnected case too, so `mService` can be asked for its call
            // count below, and so the 1 comes from the missing initialize and not from a missing
            // service.
            registerFakeService();
            if (c.connect) connect();
            // The hook is set only after `connect()`, whose initialize would otherwise start a
            // simulated result of its own.
            if (c.callbackCode) {
                enableTestHooks();
                setProperty(kivtest::kCallbackCodeProperty, "42");
            }
            // Has to come after `connect()` and right before the call, so that a changed mark can
            // only stem from the upload.
            markSimulatedResult();
            kivfagent_upload_params negative = mUpload;
            negative.data_len = -1;
            // The other two records may be null because both upload entries read only `upload`.
            EXPECT_EQ(c.expected, operationNamed(entry).call({nullptr, nullptr, &negative}));

            const auto lines = mLog.lines();
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].prio);
            EXPECT_EQ(kivtest::kTag, lines[0].tag);
            // `rfind` with position 0 is a prefix test. Both exported names must log under
            // `kivfagent_upload_request`; the rest of the refusal text is left open, and only the
            // unconnected case checks its whole line.
            EXPECT_EQ(0u, lines[0].message.rfind("kivfagent_upload_request(", 0))
                    << lines[0].message;
            if (!c.connect) {
                EXPECT_EQ(expand("%s(): Agent not init, please call kivfagent_initialize() first",
                                 "kivfagent_upload_request"),
                          lines[0].message);
            }
            EXPECT_EQ(0u, mService->callCount(ServiceOp::kUpload));
            EXPECT_FALSE(simulatedResultStarted());
        }
    }
}

}  // namespace
}  // namespace opstest
