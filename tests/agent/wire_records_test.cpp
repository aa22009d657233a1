// Every record that leaves the library is one the device transport accepts: each string has a
// buffer (null, empty and given texts alike), and no padding or gap carries a stale byte. The
// fake service reads each record as the transport does and fails the call otherwise. (The
// withdrawal record that a handled signal sends is checked with the signal stress tests.)

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "operation_table.h"

namespace opstest {
namespace {

using kivtest::hal::V1_0::YurnFileAgentRequest;

struct TextCase {
    const char* name;
    const char* text;  // may be null
};

std::string expected(const char* text) { return text != nullptr ? text : ""; }

std::string joined(const std::vector<std::string>& faults) {
    std::string all;
    for (const std::string& fault : faults) all += fault + "\n";
    return all;
}

const std::string kOne(1, 'a');
const std::string k255(255, 'b');
const std::string k256(256, 'c');

const TextCase kTexts[] = {
        {"null", nullptr},
        {"empty", ""},
        {"one character", kOne.c_str()},
        {"255 characters", k255.c_str()},
        {"256 characters", k256.c_str()},
};

using WireRecordsTest = OperationsTest;

// One request of each kind, with every text of its record set to the case's text.
struct RequestCase {
    const char* name;
    std::function<int(const char* text, bool withData)> send;
    // What the service received, checked against the text sent.
    std::function<void(const kivtest::FakeKivsyshal& service, const char* text)> check;
};

TEST_F(WireRecordsTest, EveryRequestCarriesValidStringsAndZeroGaps) {
    static const uint8_t kBytes[3] = {9, 0, 7};
    const RequestCase kRequests[] = {
            {"initialize",
             [this](const char* text, bool) {
                 kivfagent_init_params init = mInit;
                 init.init_text = text;
                 return kivfagent_initialize(&init);
             },
             [](const kivtest::FakeKivsyshal& service, const char* text) {
                 const auto calls = service.initCalls();
                 ASSERT_FALSE(calls.empty());
                 EXPECT_EQ(expected(text), calls.back().initText);
             }},
            {"start",
             [this](const char* text, bool) {
                 kivfagent_transfer_params transfer = mTransfer;
                 transfer.text1 = transfer.text2 = transfer.text3 = transfer.text4 = text;
                 return kivfagent_start_download(&transfer);
             },
             [](const kivtest::FakeKivsyshal& service, const char* text) {
                 const auto calls = service.startCalls();
                 ASSERT_EQ(1u, calls.size());
                 for (const auto* s :
                      {&calls[0].text1, &calls[0].text2, &calls[0].text3, &calls[0].text4}) {
                     EXPECT_EQ(expected(text), std::string(*s));
                 }
             }},
            {"cancel",
             [this](const char* text, bool) {
                 kivfagent_transfer_params transfer = mTransfer;
                 transfer.text1 = transfer.text2 = transfer.text3 = transfer.text4 = text;
                 return kivfagent_cancel_download(&transfer);
             },
             [](const kivtest::FakeKivsyshal& service, const char* text) {
                 const auto calls = service.cancelCalls();
                 ASSERT_EQ(1u, calls.size());
                 EXPECT_EQ(expected(text), std::string(calls[0].text1));
                 EXPECT_EQ(expected(text), std::string(calls[0].text2));
                 EXPECT_EQ("", std::string(calls[0].text3));
                 EXPECT_EQ(expected(text), std::string(calls[0].text4));
             }},
            {"upload",
             [this](const char* text, bool withData) {
                 kivfagent_upload_params upload = mUpload;
                 upload.text1 = text;
                 upload.data = withData ? kBytes : nullptr;
                 upload.data_len = withData ? 3 : 0;
                 return kivfagent_upload_request(&upload);
             },
             [](const kivtest::FakeKivsyshal& service, const char* text) {
                 const auto calls = service.uploadCalls();
                 ASSERT_EQ(1u, calls.size());
                 EXPECT_EQ(expected(text), std::string(calls[0].text1));
             }},
    };
    for (const RequestCase& request : kRequests) {
        for (const TextCase& text : kTexts) {
            for (bool withData : {false, true}) {
                SCOPED_TRACE(std::string(request.name) + ", " + text.name +
                             (withData ? ", with data" : ""));
                restart();
                connect();  // a fresh fake service, so that only this case's calls are seen
                const std::vector<std::string> connectFaults = mService->wireFaults();
                ASSERT_TRUE(connectFaults.empty()) << joined(connectFaults);
                const size_t initsBefore = mService->initCalls().size();

                EXPECT_EQ(KIVFAGENT_SUCCESS, request.send(text.text, withData));
                const std::vector<std::string> faults = mService->wireFaults();
                EXPECT_TRUE(faults.empty()) << joined(faults);
                if (std::string(request.name) == "initialize") {
                    EXPECT_EQ(initsBefore + 1, mService->initCalls().size());
                }
                request.check(*mService, text.text);
            }
        }
    }
}

}  // namespace
}  // namespace opstest
