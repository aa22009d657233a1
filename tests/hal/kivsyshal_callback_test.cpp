// The callback object turns each result record of the service, of either version, into the
// kivfagent_result that the client's callback receives, and applies the test hooks (mute, forced
// error code, forced HTTP response) only where the device gate allows them.

#include "hal/kivsyshal_callback.h"

#include <gtest/gtest.h>
#include <log/HostLogCapture.h>
#include <log/log.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "agent_fixture.h"
#include "log_lines.h"

namespace kivtest {
namespace {

using ::android::sp;
using ::android::hardware::Return;
using ::android::host::LogCapture;

// The fields that a service sends, for a record of either version.
struct ServiceResult {
    int32_t errorCode = 0;
    std::string text1;
    uint64_t number1 = 0;
    std::string text2;
    std::vector<uint8_t> data;
    uint64_t dataLen = 0;
    uint32_t transactionId = 0;
    std::string httpResp;  // only version 1.1 records carry it
};

enum class Version { k1_0, k1_1 };

void PrintTo(Version version, std::ostream* os) {
    *os << (version == Version::k1_0 ? "V1_0" : "V1_1");
}

// The record exactly as the client's callback saw it, bytes and pointers, besides the deep copy
// that ResultRecorder::slot(0) keeps. The deliveries here all run on the test's own thread.
kivfagent_result gSeen;

void* seeResult(void* result) {
    memcpy(&gSeen, result, sizeof(gSeen));
    ResultRecorder::slot(0).record(*static_cast<const kivfagent_result*>(result));
    return nullptr;
}

// The alignment gaps of a kivfagent_result hold zero bytes.
bool gapsAreZero(const kivfagent_result& result) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&result);
    const std::pair<size_t, size_t> gaps[] = {
            {offsetof(kivfagent_result, text1) + sizeof(result.text1),
             offsetof(kivfagent_result, number1)},
            {offsetof(kivfagent_result, transactionId) + sizeof(result.transactionId),
             offsetof(kivfagent_result, httpResp)},
    };
    for (const auto& [from, to] : gaps) {
        for (size_t i = from; i < to; ++i) {
            if (bytes[i] != 0) return false;
        }
    }
    return true;
}

template <typename Record>
void fillCommon(const ServiceResult& in, Record* out) {
    out->errorCode = in.errorCode;
    out->text1 = in.text1;
    out->number1 = in.number1;
    out->text2 = in.text2;
    out->data = in.data;
    out->dataLen = in.dataLen;
    out->transactionId = in.transactionId;
}

class ResultDeliveryTest : public AgentTest, public ::testing::WithParamInterface<Version> {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        mCallback = new KivsyshalCallback();
        mCallback->result_cb.store(seeResult);
        memset(&gSeen, 0xA5, sizeof(gSeen));
    }

    bool carriesHttpResp() const { return GetParam() == Version::k1_1; }
    const char* operation() const { return carriesHttpResp() ? "fagentCb_V1_1" : "fagentCb"; }

    // Delivers `in` through the operation of the version under test, called through the
    // interface as the service calls it. The record lives until the test ends; returns the
    // address of its bytes.
    const uint8_t* deliver(const ServiceResult& in) {
        hal::V1_2::IKivsyshalCallback* target = mCallback.get();
        if (carriesHttpResp()) {
            fillCommon(in, &mRecordV1_1);
            mRecordV1_1.httpResp = in.httpResp;
            Return<void> ret = target->fagentCb_V1_1(mRecordV1_1);
            EXPECT_TRUE(ret.isOk());
            return mRecordV1_1.data.data();
        }
        fillCommon(in, &mRecordV1_0);
        Return<void> ret = target->fagentCb(mRecordV1_0);
        EXPECT_TRUE(ret.isOk());
        return mRecordV1_0.data.data();
    }

    // The one result that reached the client since the recorders were last emptied.
    RecordedResult onlyResult() const {
        const std::vector<RecordedResult> results = ResultRecorder::slot(0).results();
        EXPECT_EQ(1u, results.size());
        return results.empty() ? RecordedResult() : results.back();
    }

    sp<KivsyshalCallback> mCallback;
    hal::V1_0::YurnFileAgentResults mRecordV1_0;
    hal::V1_1::YurnFileAgentResults_V1_1 mRecordV1_1;
};

INSTANTIATE_TEST_SUITE_P(Versions, ResultDeliveryTest,
                         ::testing::Values(Version::k1_0, Version::k1_1),
                         [](const ::testing::TestParamInfo<Version>& info) {
                             return info.param == Version::k1_0 ? "V1_0" : "V1_1";
                         });

std::string alphabet(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

struct MappingCase {
    const char* name;
    ServiceResult in;
    std::string text1;
    std::optional<std::string> text2;
    bool dataIntoRecord;  // data points at the record's bytes; else it is null
    uint64_t dataLen;
    std::optional<std::string> httpResp;  // what a version 1.1 delivery gives
};

// Every field of the service's record reaches the client as mapped: texts copied or pointed to
// (empty ones null), text1 cut at 255 characters, data only with a dataLen, gaps zero, and no
// line logged.
TEST_P(ResultDeliveryTest, MapsEveryFieldOfTheRecord) {
    const std::string longText = alphabet(300);
    const MappingCase cases[] = {
            {"all fields",
             {-3,
              "report.txt",
              0x1122334455667788u,
              "etag-7",
              {1, 2, 3, 4, 5},
              5,
              0xFFFFFFFEu,
              "HTTP/1.1 200 OK"},
             "report.txt",
             "etag-7",
             true,
             5,
             "HTTP/1.1 200 OK"},
            {"text1 of 300 characters",
             {0, longText, 0, "", {}, 0, 1, ""},
             longText.substr(0, 255),
             std::nullopt,
             false,
             0,
             std::nullopt},
            {"empty texts", {4, "", 7, "", {}, 0, 2, ""}, "", std::nullopt, false, 0, std::nullopt},
            {"dataLen 0 with bytes",
             {0, "x", 0, "y", {9, 9, 9}, 0, 3, "z"},
             "x",
             "y",
             false,
             0,
             "z"},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResultRecorder::resetAll();
        LogCapture capture;
        const uint8_t* bytes = deliver(c.in);

        const RecordedResult seen = onlyResult();
        EXPECT_EQ(c.in.errorCode, seen.errorCode);
        EXPECT_EQ(c.text1, seen.text1);
        EXPECT_TRUE(seen.text1AllZeroTail);
        EXPECT_EQ(c.in.number1, seen.number1);
        EXPECT_EQ(c.text2, seen.text2);
        EXPECT_EQ(c.in.transactionId, seen.transactionId);
        EXPECT_EQ(c.dataLen, gSeen.data_len);
        EXPECT_EQ(c.dataIntoRecord ? bytes : nullptr, gSeen.data);
        EXPECT_EQ(carriesHttpResp() ? c.httpResp : std::nullopt, seen.httpResp);
        EXPECT_TRUE(gapsAreZero(gSeen));
        EXPECT_EQ(std::vector<std::string>{}, capturedLines(capture));
    }
}

// With the mute hook on the client is not called, and no other hook is read after it.
TEST_P(ResultDeliveryTest, MuteDropsTheResult) {
    enableTestHooks();
    setProperty(kMuteProperty, "1");
    setProperty(kCallbackCodeProperty, "7");
    setProperty(kHttpRespProperty, "forced");
    LogCapture capture;
    deliver({42, "t1", 0, "t2", {1}, 1, 5, "own"});
    EXPECT_EQ(0u, ResultRecorder::slot(0).count());
    EXPECT_EQ((std::vector<std::string>{
                      debugLine(std::string("test_get_prop_callbcak_mute: property ") +
                                kMuteProperty + ": 1"),
                      debugLine("test_get_prop_callbcak_mute(): callback mutted"),
              }),
              capturedLines(capture));
}

// A forced callback code 1..255 replaces the service's errorCode; any other value leaves it.
TEST_P(ResultDeliveryTest, CallbackCodeReplacesErrorCode) {
    struct Case {
        const char* value;
        int32_t expected;
    };
    const Case cases[] = {{"7", 7}, {"0", 42}, {"256", 42}, {"", 42}};
    enableTestHooks();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("value \"") + c.value + "\"");
        ResultRecorder::resetAll();
        setProperty(kCallbackCodeProperty, c.value);
        deliver({42, "t1", 0, "", {}, 0, 5, ""});
        EXPECT_EQ(c.expected, onlyResult().errorCode);
    }
}

// The httpResp property replaces the service's text in version 1.1 results only, read after the
// callback code; the copy stays valid through the client's callback and is freed afterwards
// (the leak check of the asan build would report it otherwise).
TEST_P(ResultDeliveryTest, HttpRespPropertyOverridesVersion1_1Only) {
    enableTestHooks();
    setProperty(kCallbackCodeProperty, "7");
    setProperty(kHttpRespProperty, "HTTP/1.1 418 forced");
    for (const std::string& own : {std::string("HTTP/1.1 200 own"), std::string()}) {
        SCOPED_TRACE("service's httpResp \"" + own + "\"");
        ResultRecorder::resetAll();
        LogCapture capture;
        deliver({42, "t1", 0, "", {}, 0, 5, own});
        const RecordedResult seen = onlyResult();
        EXPECT_EQ(7, seen.errorCode);

        std::vector<std::string> expectedLines = {
                debugLine(std::string("test_get_prop_callbcak_code: property ") +
                          kCallbackCodeProperty + ": 7"),
                debugLine("test_get_prop_callbcak_code(): callback return 7"),
        };
        if (carriesHttpResp()) {
            EXPECT_EQ(std::optional<std::string>("HTTP/1.1 418 forced"), seen.httpResp);
            expectedLines.push_back(debugLine(std::string("test_get_prop_httpResp: property ") +
                                              kHttpRespProperty + ": HTTP/1.1 418 forced"));
        } else {
            EXPECT_EQ(std::nullopt, seen.httpResp);
        }
        EXPECT_EQ(expectedLines, capturedLines(capture));
    }
}

// Off a reference device the hook properties change nothing and nothing is logged.
TEST_P(ResultDeliveryTest, HooksIgnoredWhenGateIsClosed) {
    setProperty("ro.product.manufacturer", "OTHERCO");
    setProperty("ro.product.model", "reference board for arm64");
    setProperty(kMuteProperty, "1");
    setProperty(kCallbackCodeProperty, "7");
    setProperty(kHttpRespProperty, "forced");
    LogCapture capture;
    deliver({42, "t1", 0, "", {}, 0, 5, "own"});
    const RecordedResult seen = onlyResult();
    EXPECT_EQ(42, seen.errorCode);
    EXPECT_EQ(carriesHttpResp() ? std::optional<std::string>("own") : std::nullopt, seen.httpResp);
    EXPECT_EQ(std::vector<std::string>{}, capturedLines(capture));
}

// Without a client callback a result is dropped before any property is read: not even the mute
// hook, which would log, is consulted; the service is still answered ok.
TEST_P(ResultDeliveryTest, NullClientCallbackDropsSilently) {
    mCallback->result_cb.store(nullptr);
    enableTestHooks();
    setProperty(kMuteProperty, "1");
    setProperty(kCallbackCodeProperty, "7");
    setProperty(kHttpRespProperty, "forced");
    LogCapture capture;
    deliver({42, "t1", 0, "t2", {1, 2}, 2, 5, "own"});  // expects an ok Return
    EXPECT_EQ(0u, ResultRecorder::slot(0).count());
    EXPECT_EQ(std::vector<std::string>{}, capturedLines(capture));
}

struct DataLenCase {
    const char* name;
    std::vector<uint8_t> data;
    uint64_t dataLen;
    uint64_t delivered;
    bool errorLine;
};

// A dataLen above the bytes received is cut to their count (null data when there are none) with
// one error line; a dataLen within them is delivered as sent, silently.
TEST_P(ResultDeliveryTest, DataLenNeverExceedsTheBytesReceived) {
    const DataLenCase cases[] = {
            {"dataLen above byte count", {1, 2, 3, 4, 5}, 8, 5, true},
            {"dataLen with no bytes", {}, 3, 0, true},
            {"dataLen below byte count", {1, 2, 3, 4, 5}, 3, 3, false},
    };
    for (const DataLenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResultRecorder::resetAll();
        LogCapture capture;
        ServiceResult in{0, "t1", 0, "", c.data, c.dataLen, 5, ""};
        const uint8_t* bytes = deliver(in);

        const RecordedResult seen = onlyResult();
        EXPECT_EQ(c.delivered, seen.dataLen);
        EXPECT_EQ(c.delivered != 0 ? bytes : nullptr, gSeen.data);
        EXPECT_EQ(std::vector<uint8_t>(c.data.begin(), c.data.begin() + c.delivered), seen.data);

        const std::vector<::android::host::LogLine> lines = capture.lines();
        ASSERT_EQ(c.errorLine ? 1u : 0u, lines.size());
        if (c.errorLine) {
            EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].prio);
            EXPECT_EQ(kTag, lines[0].tag);
            EXPECT_EQ(0u, lines[0].message.rfind(std::string(operation()) + "(): ", 0))
                    << lines[0].message;
        }
    }
}

class ZeroFilledResultTest : public AgentTest {};

// A record whose 96 bytes are all zero, as a simulated result is built, arrives with text1 all
// zero and every pointer null.
TEST_F(ZeroFilledResultTest, ArrivesWithEmptyFieldsAndNullPointers) {
    sp<KivsyshalCallback> callback = new KivsyshalCallback();
    callback->result_cb.store(seeResult);
    memset(&gSeen, 0xA5, sizeof(gSeen));
    hal::V1_1::YurnFileAgentResults_V1_1 record;
    memset(static_cast<void*>(&record), 0, sizeof(record));  // holds no storage before or after
    record.errorCode = 9;
    record.transactionId = 42;

    hal::V1_1::IKivsyshalCallback* target = callback.get();
    EXPECT_TRUE(target->fagentCb_V1_1(record).isOk());

    ASSERT_EQ(1u, ResultRecorder::slot(0).count());
    EXPECT_EQ(9, gSeen.errorCode);
    EXPECT_EQ(42u, gSeen.transactionId);
    EXPECT_EQ(std::string(sizeof(gSeen.text1), '\0'),
              std::string(gSeen.text1, sizeof(gSeen.text1)));
    EXPECT_EQ(0u, gSeen.number1);
    EXPECT_EQ(nullptr, gSeen.text2);
    EXPECT_EQ(nullptr, gSeen.data);
    EXPECT_EQ(0u, gSeen.data_len);
    EXPECT_EQ(nullptr, gSeen.httpResp);
    EXPECT_TRUE(gapsAreZero(gSeen));
}

}  // namespace
}  // namespace kivtest
