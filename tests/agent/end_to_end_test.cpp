// A client's whole session against a fake service: initialize, start, cancel, upload, results
// of both versions arriving on the service's own threads, re-initialization, and the simulated
// results that replace the transfer calls when the callback-code hook is on.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "operation_table.h"
#include "test_hooks/simulated_results.h"

namespace opstest {
namespace {

using kivtest::enableTestHooks;
using kivtest::makeResults;
using kivtest::makeResultsV1_1;
using kivtest::RecordedResult;
using kivtest::ResultRecorder;
using kivtest::setProperty;

class EndToEndTest : public OperationsTest {
  protected:
    // Delivers one result of each version, each from a service thread of its own, and returns
    // once both deliveries are over.
    void deliverBothVersions(uint32_t idV1_0, uint32_t idV1_1) {
        auto callback = mService->latestCallback();
        ASSERT_NE(nullptr, callback);
        std::thread v1_0([&] {
            EXPECT_TRUE(callback->fagentCb(makeResults(3, idV1_0, "first text", "second text",
                                                       {1, 2, 3}, 99))
                                .isOk());
        });
        std::thread v1_1([&] {
            EXPECT_TRUE(
                    callback->fagentCb_V1_1(makeResultsV1_1(4, idV1_1, "v1.1", "", {}, "HTTP 200"))
                            .isOk());
        });
        kivtest::HangWatch watch("delivering a result of each version");
        v1_0.join();
        v1_1.join();
    }
};

// Results of both versions reach the client's callback from service threads, field for field.
TEST_F(EndToEndTest, SessionDeliversResultsOfBothVersions) {
    registerFakeService();
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&mInit));
    EXPECT_EQ(KIVFAGENT_SUCCESS, kivfagent_start_download(&mTransfer));
    EXPECT_EQ(KIVFAGENT_SUCCESS, kivfagent_cancel_download(&mTransfer));
    EXPECT_EQ(KIVFAGENT_SUCCESS, kivfagent_upload_request(&mUpload));
    EXPECT_EQ(1u, mService->callCount(ServiceOp::kStart));
    EXPECT_EQ(1u, mService->callCount(ServiceOp::kCancel));
    EXPECT_EQ(1u, mService->callCount(ServiceOp::kUpload));

    deliverBothVersions(mTransfer.transactionId, 2222);
    auto results = ResultRecorder::slot(0).results();
    ASSERT_EQ(2u, results.size());
    std::sort(results.begin(), results.end(), [](const RecordedResult& a, const RecordedResult& b) {
        return a.errorCode < b.errorCode;
    });

    const RecordedResult& v1_0 = results[0];
    EXPECT_EQ(3, v1_0.errorCode);
    EXPECT_EQ(mTransfer.transactionId, v1_0.transactionId);
    EXPECT_EQ("first text", v1_0.text1);
    EXPECT_EQ(std::optional<std::string>("second text"), v1_0.text2);
    EXPECT_EQ(99u, v1_0.number1);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), v1_0.data);
    EXPECT_EQ(3u, v1_0.dataLen);
    EXPECT_EQ(std::nullopt, v1_0.httpResp);

    const RecordedResult& v1_1 = results[1];
    EXPECT_EQ(4, v1_1.errorCode);
    EXPECT_EQ(2222u, v1_1.transactionId);
    EXPECT_EQ("v1.1", v1_1.text1);
    EXPECT_EQ(std::nullopt, v1_1.text2);
    EXPECT_TRUE(v1_1.dataNull);
    EXPECT_EQ(std::optional<std::string>("HTTP 200"), v1_1.httpResp);
}

// Re-initialization replaces the callback; after one with a null callback results reach nobody.
TEST_F(EndToEndTest, ReinitializationReplacesTheCallback) {
    connect(ResultRecorder::callbackFor(0));
    kivfagent_init_params second = mInit;
    second.result_cb = ResultRecorder::callbackFor(1);
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&second));
    deliverBothVersions(1, 2);
    EXPECT_EQ(0u, ResultRecorder::slot(0).count());
    EXPECT_EQ(2u, ResultRecorder::slot(1).count());

    kivfagent_init_params none = mInit;
    none.result_cb = nullptr;
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&none));
    deliverBothVersions(3, 4);
    for (int slot = 0; slot < ResultRecorder::kSlots; ++slot) {
        EXPECT_EQ(slot == 1 ? 2u : 0u, ResultRecorder::slot(slot).count()) << "slot " << slot;
    }
}

class SimulatedTransfer : public EndToEndTest, public ::testing::WithParamInterface<Operation> {};

INSTANTIATE_TEST_SUITE_P(Operations, SimulatedTransfer,
                         ::testing::ValuesIn(operationsOfKind(Kind::kTransfer)), entryName);

// The callback-code hook replaces a transfer's service call by a simulated result; returns 0.
TEST_P(SimulatedTransfer, ReplacesTheServiceCall) {
    const Operation& op = GetParam();
    connect();
    enableTestHooks();
    setProperty(kivtest::kCallbackCodeProperty, "42");
    EXPECT_EQ(KIVFAGENT_SUCCESS, op.call(validRecords()));
    EXPECT_EQ(0u, mService->callCount(op.answeringOp));
    EXPECT_EQ(1u, mLog.count(ANDROID_LOG_DEBUG, kivtest::kTag,
                             std::string(op.name) + ":" + std::to_string(op.exitNumber) + " exit"));

    const uint32_t expectedId = op.simulatedId != 0 ? op.simulatedId : mTransfer.transactionId;
    EXPECT_EQ(42, t_result.errorCode);
    EXPECT_EQ(expectedId, t_result.transactionId);
    ASSERT_TRUE(ResultRecorder::slot(0).waitForCount(1));
    EXPECT_TRUE(waitForSimulatedDelivery());
    const auto results = ResultRecorder::slot(0).results();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(42, results[0].errorCode);
    EXPECT_EQ(expectedId, results[0].transactionId);
    EXPECT_EQ("", results[0].text1);
    EXPECT_EQ(std::nullopt, results[0].text2);
    EXPECT_TRUE(results[0].dataNull);
    EXPECT_EQ(std::nullopt, results[0].httpResp);
}

}  // namespace
}  // namespace opstest
