#include "agent_fixture.h"

#include <cutils/HostProperties.h>
#include <cutils/properties.h>
#include <hidl/HostServiceManagement.h>
#include <signal.h>
#include <time.h>

#include <cstring>

#include "connection.h"
#include "signal_handler.h"
#include "test_hooks/simulated_results.h"

namespace kivtest {

void setProperty(const std::string& name, const std::string& value) {
    ASSERT_EQ(0, property_set(name.c_str(), value.c_str())) << name << "=" << value;
}

void enableTestHooks() {
    setProperty("ro.product.manufacturer", "DRAVENTO");
    setProperty("ro.product.model", "reference board for arm64");
}

void resetAgent() {
    KivSysHalFileAgentLock lock;
    resetConnectionForTesting();
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGQUIT}) {
        signal(signo, SIG_DFL);
    }
    memset(gOldSignalActions, 0, sizeof(gOldSignalActions));
    gSignalCount = 0;
}

bool joinWithin(pthread_t thread, std::chrono::seconds bound) {
    timespec deadline{};
    // pthread_timedjoin_np() takes an absolute CLOCK_REALTIME time, so the bound is added to the
    // current time; the bare bound would be a moment long past.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(bound.count());
    const int error = pthread_timedjoin_np(thread, nullptr, &deadline);
    // pthread functions return the error number instead of setting errno, hence strerror(error).
    EXPECT_EQ(0, error) << "joining a simulated-result thread: " << strerror(error);
    return error == 0;
}

bool joinLatestSimulatedResult(std::chrono::seconds bound) {
    return joinWithin(test_do_callback_tid, bound);
}

void AgentTest::SetUp() {
    ::android::host::clearAllProperties();
    ::android::hardware::host::resetServiceRegistry();
    resetAgent();
    ResultRecorder::resetAll();
}

void AgentTest::TearDown() {
    resetAgent();
    ::android::hardware::host::resetServiceRegistry();
    ::android::host::clearAllProperties();
    ResultRecorder::resetAll();
    mService.clear();
}

::android::sp<FakeKivsyshal> AgentTest::registerFakeService() {
    mService = new FakeKivsyshal();
    // EXPECT, as gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(0, mService->registerAsService("kivsyshal"));
    return mService;
}

}  // namespace kivtest
