// Many threads over the library's shared state at once: transfers, re-initializations that switch
// the client's callback between two recorders, results that the service delivers from threads of
// its own, simulated results, and test properties switched on and off. Nothing may race, hang or
// lose a result: each test accounts for every result that should reach the client.

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "bounded_wait.h"
#include "kiv_file_agent.h"
#include "tallied_recorders.h"

namespace kivtest {
namespace {

using ::android::sp;

constexpr int kTransferThreads = 4;
constexpr int kTransfersPerThread = 150;
constexpr int kInitThreads = 2;
constexpr int kInitsPerThread = 80;
constexpr int kServiceThreads = 2;
constexpr int kResultsPerServiceThread = 200;
// The property thread flips hooks until the other workers are done, at most this many times.
constexpr int kMaxPropertyRounds = 200000;

// The service's answers tell a call that reached it apart from a simulated result or a muted call
// (both 0) and from a forced code.
constexpr int32_t kTransferAnswer = 3;
constexpr int32_t kInitAnswer = 5;
constexpr char kForcedReturnCode[] = "42";
constexpr int kForcedReturnCodeValue = 42;
constexpr char kForcedCallbackCode[] = "9";
constexpr int32_t kForcedCallbackCodeValue = 9;
constexpr char kOwnHttpResp[] = "HTTP/1.1 200 OK";

constexpr uint32_t kTransferIdBase = 100000;
constexpr uint32_t kServiceIdBase = 1000000;
// The transaction ids that simulated results of an initialization and of an upload carry.
constexpr uint32_t kInitSimulatedId = 1111;
constexpr uint32_t kUploadSimulatedId = 2222;

bool isServiceId(uint32_t id) { return id >= kServiceIdBase; }

int32_t errorCodeOf(uint32_t serviceId) { return static_cast<int32_t>(100 + serviceId % 100); }

struct Toggle {
    const char* property;
    const char* onValue;
};

// One client call and the code it returned.
struct Call {
    bool initialization;
    int code;
    uint32_t simulatedId;  // the transaction id of a simulated result it may have started
};

struct SentResult {
    uint32_t transactionId;
    bool version1_1;
};

struct WorkloadOutcome {
    std::vector<Call> calls;
    std::vector<SentResult> sent;
};

// Opens once for all workers, so that they start together and overlap as much as they can.
class StartLine {
  public:
    void wait() {
        std::unique_lock<std::mutex> guard(mLock);
        ASSERT_TRUE(mOpened.wait_for(guard, std::chrono::seconds(30), [&] { return mOpen; }));
    }
    void open() {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen = true;
        mOpened.notify_all();
    }

  private:
    std::mutex mLock;
    std::condition_variable mOpened;
    bool mOpen = false;
};

// Call number i of a transfer thread: a start, a cancel or an upload, in turn.
Call runTransfer(int i, uint32_t transactionId) {
    kivfagent_transfer_params transfer{};
    transfer.text1 = "https://downloads.example.com/file.bin";
    transfer.text2 = "/data/vendor/file.bin";
    transfer.text3 = "text3";
    transfer.text4 = "text4";
    transfer.transactionId = transactionId;
    switch (i % 3) {
        case 0:
            return {false, kivfagent_start_download(&transfer), transactionId};
        case 1:
            return {false, kivfagent_cancel_download(&transfer), transactionId};
        default: {
            static const uint8_t kBytes[] = {1, 2, 3, 4};
            kivfagent_upload_params upload{};
            upload.data = kBytes;
            upload.data_len = sizeof(kBytes);
            upload.text1 = "upload";
            return {false, kivfagent_upload_request(&upload), kUploadSimulatedId};
        }
    }
}

// Runs transfer, initialization, service and property threads together until each has done its
// bounded share, and returns what the client calls returned and what the service sent.
WorkloadOutcome runWorkload(const sp<FakeKivsyshal>& service, const std::vector<Toggle>& toggles) {
    StartLine start;
    std::atomic<int> running{kTransferThreads + kInitThreads + kServiceThreads};
    std::vector<std::vector<Call>> calls(kTransferThreads + kInitThreads);
    std::vector<std::vector<SentResult>> sent(kServiceThreads);
    std::vector<std::thread> workers;
    // Starts a client or service worker, which counts as running until its body returns.
    const auto spawn = [&](auto body) {
        workers.emplace_back([&start, &running, body] {
            start.wait();
            body();
            --running;
        });
    };

    for (int t = 0; t < kTransferThreads; ++t) {
        spawn([&, t] {
            for (int i = 0; i < kTransfersPerThread; ++i) {
                const auto id =
                        static_cast<uint32_t>(kTransferIdBase + t * kTransfersPerThread + i);
                calls[t].push_back(runTransfer(i, id));
            }
        });
    }
    for (int t = 0; t < kInitThreads; ++t) {
        spawn([&, t] {
            for (int i = 0; i < kInitsPerThread; ++i) {
                const kivfagent_init_params init = {static_cast<uint32_t>(i), "stress",
                                                    TalliedRecorders::callbackFor((t + i) % 2)};
                calls[kTransferThreads + t].push_back(
                        {true, kivfagent_initialize(&init), kInitSimulatedId});
            }
        });
    }
    for (int t = 0; t < kServiceThreads; ++t) {
        spawn([&, t] {
            for (int i = 0; i < kResultsPerServiceThread; ++i) {
                const auto id =
                        static_cast<uint32_t>(kServiceIdBase + t * kResultsPerServiceThread + i);
                const sp<hal::V1_2::IKivsyshalCallback> callback = service->latestCallback();
                ASSERT_NE(nullptr, callback);
                const bool version1_1 = (i % 2) != 0;
                if (version1_1) {
                    EXPECT_TRUE(callback->fagentCb_V1_1(makeResultsV1_1(errorCodeOf(id), id, "t1",
                                                                        "t2", {7, 8}, kOwnHttpResp))
                                        .isOk());
                } else {
                    EXPECT_TRUE(
                            callback->fagentCb(makeResults(errorCodeOf(id), id, "t1", "t2", {7, 8}))
                                    .isOk());
                }
                sent[t].push_back({id, version1_1});
            }
        });
    }
    workers.emplace_back([&] {
        start.wait();
        for (int round = 0; round < kMaxPropertyRounds && running.load() > 0; ++round) {
            const Toggle& toggle = toggles[static_cast<size_t>(round) % toggles.size()];
            EXPECT_EQ(0, property_set(toggle.property, toggle.onValue));
            std::this_thread::yield();
            EXPECT_EQ(0, property_set(toggle.property, ""));
            std::this_thread::yield();
        }
    });

    start.open();
    HangWatch watch("the workload's client, service and property threads");
    for (std::thread& worker : workers) worker.join();

    WorkloadOutcome outcome;
    for (const auto& part : calls)
        outcome.calls.insert(outcome.calls.end(), part.begin(), part.end());
    for (const auto& part : sent) outcome.sent.insert(outcome.sent.end(), part.begin(), part.end());
    return outcome;
}

class ConcurrencyTest : public AgentTest {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        TalliedRecorders::reset();
        registerFakeService();
        for (const ServiceOp op : {ServiceOp::kStart, ServiceOp::kCancel, ServiceOp::kUpload}) {
            mService->setAnswer(op, kTransferAnswer);
        }
        mService->setAnswer(ServiceOp::kInitialize, kInitAnswer);
    }
    void TearDown() override {
        TalliedRecorders::reset();
        AgentTest::TearDown();
    }

    // Connects before the workers start, so that the service has a callback to deliver to.
    void initialize() {
        const kivfagent_init_params init = {0, "stress", TalliedRecorders::callbackFor(0)};
        ASSERT_EQ(kInitAnswer, kivfagent_initialize(&init));
    }

    size_t serviceTransferCalls() const {
        return mService->callCount(ServiceOp::kStart) + mService->callCount(ServiceOp::kCancel) +
               mService->callCount(ServiceOp::kUpload);
    }
};

const std::vector<Toggle> kAllHooks = {{kReturnCodeProperty, kForcedReturnCode},
                                       {kMuteProperty, "1"},
                                       {kCallbackCodeProperty, kForcedCallbackCode},
                                       {kHttpRespProperty, "forced"}};

// Off a reference device the hook properties change nothing however they flip: every call
// reaches the service, and every result the service delivers reaches exactly one of the two
// recorders, unchanged.
TEST_F(ConcurrencyTest, GateClosedEveryResultReachesExactlyOneRecorder) {
    initialize();
    const WorkloadOutcome outcome = runWorkload(mService, kAllHooks);

    for (const Call& call : outcome.calls) {
        EXPECT_EQ(call.initialization ? kInitAnswer : kTransferAnswer, call.code);
    }
    EXPECT_EQ(static_cast<size_t>(kTransferThreads * kTransfersPerThread), serviceTransferCalls());
    EXPECT_EQ(static_cast<size_t>(kInitThreads * kInitsPerThread + 1),
              mService->callCount(ServiceOp::kInitialize));

    ASSERT_TRUE(TalliedRecorders::waitForTotal(outcome.sent.size()));
    const std::vector<RecordedResult> received = TalliedRecorders::all();
    ASSERT_EQ(outcome.sent.size(), received.size());
    std::map<uint32_t, const RecordedResult*> byId;
    for (const RecordedResult& result : received) {
        EXPECT_TRUE(byId.emplace(result.transactionId, &result).second)
                << "result " << result.transactionId << " arrived twice";
    }
    for (const SentResult& sent : outcome.sent) {
        const auto found = byId.find(sent.transactionId);
        ASSERT_NE(byId.end(), found) << "result " << sent.transactionId << " was lost";
        EXPECT_EQ(errorCodeOf(sent.transactionId), found->second->errorCode);
        EXPECT_EQ(sent.version1_1 ? std::optional<std::string>(kOwnHttpResp) : std::nullopt,
                  found->second->httpResp);
    }
}

// On a reference device, with the forced codes and the forced text flipping, every simulated
// result that a call started and every result of the service arrives exactly once.
TEST_F(ConcurrencyTest, GateOpenSimulatedAndServiceResultsArriveExactlyOnce) {
    enableTestHooks();
    initialize();
    const WorkloadOutcome outcome =
            runWorkload(mService, {{kReturnCodeProperty, kForcedReturnCode},
                                   {kCallbackCodeProperty, kForcedCallbackCode},
                                   {kHttpRespProperty, "forced"}});

    // A call returns the service's answer, the forced code, or 0 after starting a simulated result.
    std::vector<uint32_t> expectedSimulated;
    size_t transfersServed = 0;
    size_t initsServed = 0;
    for (const Call& call : outcome.calls) {
        const int answer = call.initialization ? kInitAnswer : kTransferAnswer;
        if (call.code == KIVFAGENT_SUCCESS) {
            expectedSimulated.push_back(call.simulatedId);
            // An initialization asks the service before it looks for a forced callback code.
            if (call.initialization) ++initsServed;
        } else if (call.code == answer) {
            ++(call.initialization ? initsServed : transfersServed);
        } else {
            EXPECT_EQ(kForcedReturnCodeValue, call.code);
        }
    }
    EXPECT_EQ(transfersServed, serviceTransferCalls());
    EXPECT_EQ(initsServed + 1, mService->callCount(ServiceOp::kInitialize));

    const size_t expectedTotal = outcome.sent.size() + expectedSimulated.size();
    ASSERT_TRUE(TalliedRecorders::waitForTotal(expectedTotal))
            << TalliedRecorders::total() << " of " << expectedTotal << " results arrived";
    const std::vector<RecordedResult> received = TalliedRecorders::all();
    ASSERT_EQ(expectedTotal, received.size());

    std::vector<uint32_t> serviceIds;
    std::vector<uint32_t> simulatedIds;
    for (const RecordedResult& result : received) {
        if (isServiceId(result.transactionId)) {
            serviceIds.push_back(result.transactionId);
            // The forced callback code may have replaced the service's own.
            if (result.errorCode != kForcedCallbackCodeValue) {
                EXPECT_EQ(errorCodeOf(result.transactionId), result.errorCode);
            }
        } else {
            simulatedIds.push_back(result.transactionId);
            EXPECT_EQ(kForcedCallbackCodeValue, result.errorCode);
        }
    }
    std::vector<uint32_t> sentIds;
    for (const SentResult& sent : outcome.sent) sentIds.push_back(sent.transactionId);
    for (auto* ids : {&serviceIds, &simulatedIds, &sentIds, &expectedSimulated}) {
        std::sort(ids->begin(), ids->end());
    }
    EXPECT_EQ(sentIds, serviceIds);
    EXPECT_EQ(expectedSimulated, simulatedIds);

    // Simulated results are delivered on joinable threads of the library's own: join each once.
    std::set<pthread_t> simulatedThreads;
    for (const RecordedResult& result : received) {
        if (!isServiceId(result.transactionId)) simulatedThreads.insert(result.thread);
    }
    EXPECT_EQ(simulatedIds.size(), simulatedThreads.size());
    for (const pthread_t thread : simulatedThreads) EXPECT_TRUE(joinWithin(thread));
}

// On a reference device with mute flipping, a muted call never reaches the service, and a result
// is either dropped or delivered once, never twice and never changed.
TEST_F(ConcurrencyTest, GateOpenMuteDropsOrDeliversEachResultAtMostOnce) {
    enableTestHooks();
    initialize();
    const WorkloadOutcome outcome = runWorkload(mService, {{kMuteProperty, "1"}});

    size_t transfersServed = 0;
    size_t initsServed = 0;
    for (const Call& call : outcome.calls) {
        const int answer = call.initialization ? kInitAnswer : kTransferAnswer;
        if (call.code == answer) {
            ++(call.initialization ? initsServed : transfersServed);
        } else {
            EXPECT_EQ(KIVFAGENT_SUCCESS, call.code);
        }
    }
    EXPECT_EQ(transfersServed, serviceTransferCalls());
    EXPECT_EQ(initsServed + 1, mService->callCount(ServiceOp::kInitialize));

    // Deliveries are synchronous: every one that was not dropped has been recorded by now.
    const std::vector<RecordedResult> received = TalliedRecorders::all();
    EXPECT_LE(received.size(), outcome.sent.size());
    std::map<uint32_t, int> seen;
    for (const RecordedResult& result : received) {
        EXPECT_TRUE(isServiceId(result.transactionId)) << result.transactionId;
        EXPECT_EQ(1, ++seen[result.transactionId]) << "result " << result.transactionId;
        EXPECT_EQ(errorCodeOf(result.transactionId), result.errorCode);
    }
}

}  // namespace
}  // namespace kivtest
