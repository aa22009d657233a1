#include "agent_fixture.h"

#include <signal.h>

#include <cstring>

#include <cutils/HostProperties.h>
#include <cutils/properties.h>
#include <hidl/HostServiceManagement.h>

#include "connection.h"
#include "signal_handler.h"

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
    reset_connection_for_testing();
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGQUIT}) {
        signal(signo, SIG_DFL);
    }
    memset(gOldSignalActions, 0, sizeof(gOldSignalActions));
    gSignalCount = 0;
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
    EXPECT_EQ(0, mService->registerAsService("kivsyshal"));
    return mService;
}

}  // namespace kivtest
