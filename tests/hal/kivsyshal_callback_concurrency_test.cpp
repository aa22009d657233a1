// Deliveries run on several threads at once, without a lock, while a re-initialization swaps the
// client's callback and a tester changes hook properties.

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "bounded_wait.h"
#include "hal/kivsyshal_callback.h"

namespace kivtest {
namespace {

using ::android::sp;

class DeliveryConcurrencyTest : public AgentTest {};

// Every one of many concurrent deliveries of both versions reaches exactly one of the two
// callbacks that another thread keeps swapping, with the service's or the forced values, and
// without a data race.
TEST_F(DeliveryConcurrencyTest, EachDeliveryReachesExactlyOneCallback) {
    constexpr int kSenders = 4;
    constexpr uint32_t kPerSender = 150;
    enableTestHooks();
    sp<KivsyshalCallback> callback = new KivsyshalCallback();
    callback->result_cb.store(ResultRecorder::callbackFor(0));

    std::atomic<bool> sendersDone{false};
    std::thread swapper([&] {
        for (uint32_t round = 0; !sendersDone.load(); ++round) {
            const bool odd = (round % 2) != 0;
            callback->result_cb.store(ResultRecorder::callbackFor(odd ? 1 : 0));
            EXPECT_EQ(0, property_set(kCallbackCodeProperty, odd ? "7" : ""));
            EXPECT_EQ(0, property_set(kHttpRespProperty, odd ? "" : "forced"));
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> senders;
    for (uint32_t sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&callback, sender] {
            hal::V1_2::IKivsyshalCallback* target = callback.get();
            for (uint32_t i = 0; i < kPerSender; ++i) {
                const uint32_t transactionId = sender * kPerSender + i;
                if (i % 2 == 0) {
                    EXPECT_TRUE(target->fagentCb(makeResults(42, transactionId, "t1", "t2", {1, 2}))
                                        .isOk());
                } else {
                    EXPECT_TRUE(target->fagentCb_V1_1(makeResultsV1_1(42, transactionId, "t1", "t2",
                                                                      {1, 2}, "own"))
                                        .isOk());
                }
            }
        });
    }
    HangWatch watch("concurrent deliveries while the callback is swapped");
    for (std::thread& sender : senders) sender.join();
    sendersDone.store(true);
    swapper.join();

    std::vector<RecordedResult> all = ResultRecorder::slot(0).results();
    const std::vector<RecordedResult> second = ResultRecorder::slot(1).results();
    all.insert(all.end(), second.begin(), second.end());
    ASSERT_EQ(kSenders * kPerSender, all.size());
    std::set<uint32_t> transactionIds;
    for (const RecordedResult& result : all) {
        SCOPED_TRACE(result.transactionId);
        transactionIds.insert(result.transactionId);
        EXPECT_TRUE(result.errorCode == 42 || result.errorCode == 7) << result.errorCode;
        EXPECT_EQ("t1", result.text1);
        EXPECT_EQ(std::vector<uint8_t>({1, 2}), result.data);
        const bool version1_1 = result.transactionId % kPerSender % 2 != 0;
        if (version1_1) {
            EXPECT_TRUE(result.httpResp == "own" || result.httpResp == "forced");
        } else {
            EXPECT_EQ(std::nullopt, result.httpResp);
        }
    }
    EXPECT_EQ(kSenders * kPerSender, transactionIds.size());  // none twice, none lost
}

}  // namespace
}  // namespace kivtest
