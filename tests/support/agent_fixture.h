#pragma once

// Test scaffolding around the library's process-wide state: test-hook properties, a fake
// service registered as "kivsyshal", and a reset of the connection between tests.

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>

#include "connection.h"
#include "fake_kivsyshal.h"
#include "result_recorder.h"

namespace kivtest {

// The tests reach the library's internals by their names.
using namespace ::kivfagent;

constexpr char kTag[] = "kiv_file_hidl";
constexpr char kReturnCodeProperty[] = "vendor.ruv.yurn.test.lub.api.return.code";
constexpr char kMuteProperty[] = "vendor.ruv.yurn.test.lub.mute.cb";
constexpr char kCallbackCodeProperty[] = "vendor.ruv.yurn.test.lub.cb.code";
constexpr char kHttpRespProperty[] = "vendor.ruv.yurn.test.lub.cb.http.resp";

// Makes this a reference device, on which the test hooks take effect.
void enableTestHooks();
void setProperty(const std::string& name, const std::string& value);

// Returns the library to its unconnected state (resetConnectionForTesting(), beside the
// connection), restores the default disposition of the handled signals and resets the signal
// bookkeeping.
void resetAgent();

// Simulated-result threads are left joinable, so every test that starts one joins it. Joins
// `thread`, waiting at most `bound` for it to end; false when it did not end in time or could
// not be joined. Call it once per thread, and only for a thread that was started.
bool joinWithin(pthread_t thread, std::chrono::seconds bound = std::chrono::seconds(30));

// Joins the latest simulated-result thread, test_do_callback_tid, as joinWithin() does. Only
// right after a start on this thread, with no other start in between.
bool joinLatestSimulatedResult(std::chrono::seconds bound = std::chrono::seconds(30));

// Clears all properties, resets the agent and the recorders before and after each test.
class AgentTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Registers a new fake service as "kivsyshal" and returns it.
    ::android::sp<FakeKivsyshal> registerFakeService();

    ::android::sp<FakeKivsyshal> mService;
};

}  // namespace kivtest
