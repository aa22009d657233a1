// The platform's service-side API on the host: which instances are served
// (getAllHalInstanceNames, lshal), who calls (IPCThreadState) and the names of parameterized
// tests (PrintInstanceNameToString), as a device's service and its VTS test use them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidl/GtestPrinter.h>
#include <hidl/HostServiceManagement.h>
#include <hidl/HostTransport.h>
#include <hidl/ServiceManagement.h>
#include <host/RuntimeDir.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "calling_process_service.h"
#include "zeroed_record.h"

extern char** environ;

namespace {

namespace kv = ::vendor::ruv::hardware::kivsyshal;
namespace host = ::android::hardware::host;
using ::android::hardware::getAllHalInstanceNames;
using ::android::hardware::Return;

const std::vector<std::string> kChain = {
        kv::V1_2::IKivsyshal::descriptor,
        kv::V1_1::IKivsyshal::descriptor,
        kv::V1_0::IKivsyshal::descriptor,
};

// The output of a command line, and its exit status.
std::string run(const std::string& command, int* status) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr) return output;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    *status = pclose(pipe);
    return output;
}

// CallingProcessService served by another process as instance `name`.
class Peer {
  public:
    explicit Peer(const std::string& name) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>(KIV_CALLING_PROCESS_PEER),
                        const_cast<char*>(name.c_str()), nullptr};
        if (posix_spawn(&mPid, argv[0], &actions, nullptr, argv, environ) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char line[16] = {};
        FILE* output = fdopen(out[0], "r");
        mReady = mPid > 0 && output != nullptr && fgets(line, sizeof(line), output) != nullptr &&
                 std::string(line) == "ready\n";
        if (output != nullptr) fclose(output);
    }
    ~Peer() { kill(); }

    bool ready() const { return mReady; }
    pid_t pid() const { return mPid; }
    void kill() {
        if (mPid <= 0) return;
        ::kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        mPid = -1;
    }

  private:
    pid_t mPid = -1;
    bool mReady = false;
};

class ServiceSideTest : public ::testing::Test {
  protected:
    void SetUp() override { host::resetServiceRegistry(); }
    void TearDown() override { host::resetServiceRegistry(); }
};

// Instances registered in this process are listed under each descriptor of their chain, sorted,
// and under no other.
TEST_F(ServiceSideTest, ListsTheInstancesOfThisProcess) {
    ::android::sp<CallingProcessService> service = new CallingProcessService;
    ASSERT_EQ(service->registerAsService("second"), ::android::OK);
    ASSERT_EQ(service->registerAsService("first"), ::android::OK);
    for (const std::string& descriptor : kChain) {
        EXPECT_EQ(getAllHalInstanceNames(descriptor), (std::vector<std::string>{"first", "second"}))
                << descriptor;
    }
    EXPECT_TRUE(getAllHalInstanceNames(kv::V1_2::IKivsyshalCallback::descriptor).empty());
    EXPECT_TRUE(getAllHalInstanceNames("kiv.none@1.0::INone").empty());
}

// An instance that another process serves is listed while that process lives, also by lshal
// with its pid; once the process is killed, the socket it leaves is not an instance.
TEST_F(ServiceSideTest, ListsWhatALiveProcessServesAndNotWhatADeadOneLeft) {
    Peer peer("peer");
    ASSERT_TRUE(peer.ready());
    const pid_t pid = peer.pid();
    for (const std::string& descriptor : kChain) {
        EXPECT_EQ(getAllHalInstanceNames(descriptor), std::vector<std::string>{"peer"})
                << descriptor;
    }
    int status = -1;
    const std::string listing = run(KIV_LSHAL, &status);
    EXPECT_EQ(status, 0);
    for (const std::string& descriptor : kChain) {
        const std::string line = descriptor + "/peer";
        const size_t at = listing.find(line);
        ASSERT_NE(at, std::string::npos) << listing;
        const std::string rest = listing.substr(at + line.size(), listing.find('\n', at) - at);
        EXPECT_NE(rest.find(" " + std::to_string(pid) + " "), std::string::npos) << listing;
    }

    peer.kill();
    std::string dir;
    std::string error;
    ASSERT_TRUE(::android::host::openRuntimeDir(&dir, &error)) << error;
    struct stat st;
    ASSERT_EQ(lstat(host::socketPath(dir, kChain[0], "peer").c_str(), &st), 0)
            << "a killed server leaves its socket behind";
    for (const std::string& descriptor : kChain) {
        EXPECT_TRUE(getAllHalInstanceNames(descriptor).empty()) << descriptor;
    }
    EXPECT_EQ(run(KIV_LSHAL, &status).find("/peer"), std::string::npos);
}

// A service learns which process calls it: another process's pid and uid while it serves that
// process's call, its own for a call made inside its process.
TEST_F(ServiceSideTest, NamesTheCallingProcess) {
    Peer peer("callers");
    ASSERT_TRUE(peer.ready());
    ::android::sp<kv::V1_2::IKivsyshal> remote = kv::V1_2::IKivsyshal::getService("callers");
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(remote->isRemote());
    kivtest::Zeroed<kv::V1_0::YurnFileAgentInit> init;
    kivtest::Zeroed<kv::V1_0::YurnFileAgentUpload> upload;
    Return<int32_t> pid = remote->kivfagent_initialize_sys_hal(*init, nullptr);
    ASSERT_TRUE(pid.isOk()) << pid.description();
    EXPECT_EQ(static_cast<int32_t>(pid), getpid());
    Return<int32_t> uid = remote->kivfagent_upload_request_sys_hal(*upload);
    ASSERT_TRUE(uid.isOk()) << uid.description();
    EXPECT_EQ(static_cast<uid_t>(static_cast<int32_t>(uid)), geteuid());

    ::android::sp<CallingProcessService> local = new CallingProcessService;
    EXPECT_EQ(static_cast<int32_t>(local->kivfagent_initialize_sys_hal(*init, nullptr)), getpid());
    EXPECT_EQ(static_cast<uid_t>(
                      static_cast<int32_t>(local->kivfagent_upload_request_sys_hal(*upload))),
              getuid());
}

// Test names take letters, digits and '_' only.
TEST(PrintInstanceNameToStringTest, KeepsLettersAndDigitsAndReplacesTheRest) {
    const struct {
        const char* instance;
        const char* name;
    } cases[] = {
            {"kivsyshal", "kivsyshal"},
            {"Default2", "Default2"},
            {"a-b.c/d e@f", "a_b_c_d_e_f"},
            {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(android::hardware::PrintInstanceNameToString(
                          testing::TestParamInfo<std::string>(c.instance, 0)),
                  c.name)
                << c.instance;
    }
}

}  // namespace
