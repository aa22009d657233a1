#pragma once

// Test scaffolding around the library's process-wide state: test-hook properties, a fake
// service registered as "kivsyshal", and a reset of the connection between tests.

#include <gtest/gtest.h>

#include <string>

#include "fake_kivsyshal.h"
#include "result_recorder.h"

namespace kivtest {

constexpr char kTag[] = "kiv_file_hidl";
constexpr char kReturnCodeProperty[] = "vendor.ruv.yurn.test.lub.api.return.code";
constexpr char kMuteProperty[] = "vendor.ruv.yurn.test.lub.mute.cb";
constexpr char kCallbackCodeProperty[] = "vendor.ruv.yurn.test.lub.cb.code";
constexpr char kHttpRespProperty[] = "vendor.ruv.yurn.test.lub.cb.http.resp";

// Makes this a reference device, on which the test hooks take effect.
void enableTestHooks();
void setProperty(const std::string& name, const std::string& value);

// Returns the library to its unconnected state (reset_connection_for_testing(), beside the
// connection), restores the default disposition of the handled signals and resets the signal
// bookkeeping.
void resetAgent();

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
