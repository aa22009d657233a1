// The service in a process of its own: the daemon kivsyshald and library clients in other
// processes, and the transport underneath them (proxies, callbacks coming back, death, peer
// credentials, stale sockets, malformed messages). Every test runs real processes; the runtime
// folder of this test program is shared with them through the environment.

#include <cutils/HostProperties.h>
#include <cutils/properties.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hidl/HostTransport.h>
#include <host/RuntimeDir.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/HostRemote.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "daemon_fixture.h"
#include "zeroed_record.h"

namespace kivtest {
namespace {

using kivtest::Zeroed;

namespace hal = ::vendor::ruv::hardware::kivsyshal;
namespace host = ::android::hardware::host;
using ::android::sp;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::Return;
using ::android::hidl::base::V1_0::IBase;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr auto kWait = 60s;
constexpr auto kOverlapBound = 30s;

::testing::Matcher<const std::string&> noSanitizerReport() {
    return ::testing::AllOf(Not(HasSubstr("AddressSanitizer")), Not(HasSubstr("LeakSanitizer")),
                            Not(HasSubstr("ThreadSanitizer")), Not(HasSubstr("runtime error")));
}

std::string runtimeDir() {
    std::string dir;
    std::string error;
    EXPECT_TRUE(::android::host::openRuntimeDir(&dir, &error)) << error;
    return dir;
}

std::string serviceSocket() {
    return host::socketPath(runtimeDir(), hal::V1_2::IKivsyshal::descriptor, "kivsyshal");
}

using ServiceRoot = ::kivtest::DaemonRoot;

std::unique_ptr<ChildProcess> startDaemon(const std::string& root, int threads = 4) {
    auto daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
            KIV_DAEMON_PATH, "--root", root, "--threads", std::to_string(threads)});
    EXPECT_TRUE(daemon->waitForLine("kivsyshald: ready")) << daemon->err();
    return daemon;
}

std::unique_ptr<ChildProcess> startPeer(std::vector<std::string> args) {
    args.insert(args.begin(), KIV_PEER_PATH);
    return std::make_unique<ChildProcess>(args);
}

// Stops the daemon as its README says and checks that it removed its socket.
void stopDaemon(ChildProcess* daemon) {
    daemon->signal(SIGTERM);
    EXPECT_TRUE(exitedWith(daemon->wait(), 0)) << daemon->err();
    struct stat st;
    EXPECT_NE(lstat(serviceSocket().c_str(), &st), 0) << "socket left behind";
}

class RemoteDaemonTest : public ::testing::Test {
  protected:
    ServiceRoot mRoot;
};

// Bad options end the daemon with status 2 and its usage, before it serves anything: numbers
// out of their range (no thread count of 0, no share of 0), not decimal, or missing.
TEST_F(RemoteDaemonTest, BadOptionsExitTwoWithTheUsage) {
    const std::vector<std::vector<std::string>> kBadOptions = {
            {"--threads", "0"},
            {"--threads", "257"},
            {"--threads", "-1"},
            {"--threads", "4x"},
            {"--threads="},
            {"--threads"},
            {"--chunk-delay", "3600001"},
            {"--share", "0"},
            {"--share", "65537"},
            {"--delivery-threads", "0"},
            {"--delivery-threads", "65"},
            {"--delivery-bound", "0"},
            {"--delivery-bound", "+5"},
            {"--instance", "a/b"},
            {"--bogus", "1"},
    };
    for (const auto& options : kBadOptions) {
        std::string shown;
        for (const std::string& option : options) shown += " '" + option + "'";
        SCOPED_TRACE(shown);
        std::vector<std::string> argv{KIV_DAEMON_PATH, "--root", mRoot.path()};
        argv.insert(argv.end(), options.begin(), options.end());
        ChildProcess daemon(argv);
        EXPECT_TRUE(exitedWith(daemon.wait(), 2)) << daemon.out() << daemon.err();
        EXPECT_THAT(daemon.err(), HasSubstr("usage: kivsyshald"));
        EXPECT_THAT(daemon.out(), Not(HasSubstr("ready")));
    }
    ChildProcess lowest({KIV_DAEMON_PATH, "--root", mRoot.path(), "--threads", "1", "--share", "1",
                         "--delivery-threads", "1", "--delivery-bound", "1"});
    EXPECT_TRUE(lowest.waitForLine("kivsyshald: ready")) << lowest.err();
    stopDaemon(&lowest);
}

// The example client, unchanged, against the daemon: a download, a cancel and an upload.
TEST_F(RemoteDaemonTest, ExampleClientRunsAgainstTheDaemonProcess) {
    auto daemon = startDaemon(mRoot.path());
    ChildProcess demo({KIV_DEMO_PATH, "--service-root", mRoot.path()});
    const int status = demo.wait();
    EXPECT_TRUE(exitedWith(status, 0)) << demo.out() << demo.err();
    EXPECT_THAT(demo.out(), HasSubstr("demo succeeded"));
    EXPECT_TRUE(daemon->waitForError("client pid ")) << daemon->err();
    stopDaemon(daemon.get());
}

// --properties sets a file's properties in the shared area before the daemon serves, as a device
// loads its build properties at boot; a file with a bad line keeps the daemon from starting.
TEST_F(RemoteDaemonTest, PropertiesFileMakesAReferenceDeviceBeforeServing) {
    ::android::host::clearAllProperties();
    const std::string good = mRoot.path() + "/reference.prop";
    {
        FILE* file = fopen(good.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs("# a reference device\nro.product.manufacturer=DRAVENTO\n"
              "ro.product.model=reference board for arm64\n",
              file);
        fclose(file);
    }
    auto daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
            KIV_DAEMON_PATH, "--root", mRoot.path(), "--properties", good});
    ASSERT_TRUE(daemon->waitForLine("kivsyshald: ready")) << daemon->err();
    char value[PROPERTY_VALUE_MAX];
    property_get("ro.product.manufacturer", value, "");
    EXPECT_STREQ("DRAVENTO", value);
    property_get("ro.product.model", value, "");
    EXPECT_STREQ("reference board for arm64", value);
    stopDaemon(daemon.get());

    const std::string bad = mRoot.path() + "/bad.prop";
    {
        FILE* file = fopen(bad.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs("no equals sign here\n", file);
        fclose(file);
    }
    ChildProcess refused({KIV_DAEMON_PATH, "--root", mRoot.path(), "--properties", bad});
    EXPECT_TRUE(exitedWith(refused.wait(), 1)) << refused.err();
    EXPECT_THAT(refused.err(), HasSubstr(bad + ":1:"));
    ::android::host::clearAllProperties();
}

// SIGKILL of the service while transfers and deliveries are in flight: the client ends with
// status 1 from the death notification, with no sanitizer report.
TEST_F(RemoteDaemonTest, ServiceKilledWithTransfersInFlightEndsTheClientWithStatusOne) {
    auto daemon = startDaemon(mRoot.path());
    auto client = startPeer({"hold", mRoot.path()});
    ASSERT_TRUE(client->waitForLine("in flight")) << client->err();
    daemon->signal(SIGKILL);
    daemon->wait();
    const int status = client->wait();
    EXPECT_TRUE(exitedWith(status, 1)) << "status " << status << "\n" << client->err();
    EXPECT_THAT(client->err(), HasSubstr("Kivsyshal service hidl died"));
    EXPECT_THAT(client->err(), noSanitizerReport());
}

// A client killed while results are being delivered to it: the service drops it and serves
// the next client in full.
TEST_F(RemoteDaemonTest, ClientKilledWhileResultsAreDeliveredLeavesTheServiceServing) {
    auto daemon = startDaemon(mRoot.path());
    {
        auto stalled = startPeer({"stall", mRoot.path()});
        ASSERT_TRUE(stalled->waitForLine("delivering")) << stalled->err();
        stalled->signal(SIGKILL);
        stalled->wait();
    }
    auto next = startPeer({"transfers", mRoot.path(), "1", "200"});
    const int status = next->wait();
    EXPECT_TRUE(exitedWith(status, 0)) << next->out() << next->err();
    EXPECT_TRUE(daemon->waitForError("its callback is dropped")) << daemon->err();
    stopDaemon(daemon.get());
    EXPECT_THAT(daemon->err(), noSanitizerReport());
}

// 16 client processes, 1000 transfers each, at once: every result reaches its own client
// exactly once.
TEST_F(RemoteDaemonTest, SixteenClientsEachGetEveryOneOfTheirResultsExactlyOnce) {
    auto daemon = startDaemon(mRoot.path(), 4);
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(startPeer({"transfers", mRoot.path(), std::to_string(i), "1000"}));
    }
    for (int i = 0; i < 16; ++i) {
        const int status = clients[i]->wait(std::chrono::seconds(600));
        EXPECT_TRUE(exitedWith(status, 0))
                << "client " << i << " status " << status << "\n"
                << clients[i]->out() << clients[i]->err().substr(0, 4000);
    }
    stopDaemon(daemon.get());
    EXPECT_THAT(daemon->err(), noSanitizerReport());
}

// When the tests run as root: a peer of another user is refused and logged, never served;
// the service goes on serving its own user.
TEST_F(RemoteDaemonTest, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto daemon = startDaemon(mRoot.path());
    auto stranger = startPeer({"other-user", serviceSocket()});
    const int status = stranger->wait();
    EXPECT_TRUE(exitedWith(status, 0)) << "status " << status << "\n" << stranger->err();
    EXPECT_TRUE(daemon->waitForError("refused a client of uid 65534")) << daemon->err();
    auto client = startPeer({"transfers", mRoot.path(), "1", "20"});
    EXPECT_TRUE(exitedWith(client->wait(), 0)) << client->err();
    stopDaemon(daemon.get());
}

// A socket left by a process that died is no service for a client, and the next service
// replaces it; a live service's socket is not taken over.
TEST_F(RemoteDaemonTest, StaleSocketIsDetectedAndReplacedLiveOneIsNot) {
    {
        auto daemon = startDaemon(mRoot.path());
        daemon->signal(SIGKILL);
        daemon->wait();
    }
    struct stat st;
    ASSERT_EQ(lstat(serviceSocket().c_str(), &st), 0) << "SIGKILL should leave the socket";
    EXPECT_EQ(hal::V1_2::IKivsyshal::getService("kivsyshal"), nullptr);
    auto client = startPeer({"transfers", mRoot.path(), "1", "1"});
    EXPECT_TRUE(exitedWith(client->wait(), 3)) << "initialization should find no service";

    auto daemon = startDaemon(mRoot.path());
    EXPECT_TRUE(daemon->waitForError("removed the stale socket")) << daemon->err();
    auto second = std::make_unique<ChildProcess>(
            std::vector<std::string>{KIV_DAEMON_PATH, "--root", mRoot.path()});
    EXPECT_TRUE(exitedWith(second->wait(), 1)) << second->err();
    EXPECT_THAT(second->err(), HasSubstr("served by a live process"));
    auto served = startPeer({"transfers", mRoot.path(), "2", "20"});
    EXPECT_TRUE(exitedWith(served->wait(), 0)) << served->err();
    stopDaemon(daemon.get());
}

// ---- the transport, against a small service of the helper program ----

class RecordingCallback : public hal::V1_2::IKivsyshalCallback {
  public:
    Return<void> fagentCb(const hal::V1_0::YurnFileAgentResults&) override {
        return ::android::hardware::Void();
    }
    Return<void> fagentCb_V1_1(const hal::V1_1::YurnFileAgentResults_V1_1& results) override {
        std::unique_lock<std::mutex> lock(mLock);
        ++mStarted;
        mChanged.notify_all();
        // The first result stays until a second one has started: results that arrive together
        // run at once. Only a runtime that runs them one after the other keeps it to the bound.
        if (mStarted == 1) {
            mOverlapped = mChanged.wait_for(lock, kOverlapBound, [&] { return mStarted >= 2; });
        }
        mIds.insert(results.transactionId);
        mTexts.push_back(results.text1);
        mThreads.insert(std::this_thread::get_id());
        ++mCalls;
        mChanged.notify_all();
        return ::android::hardware::Void();
    }
    bool waitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kWait, [&] { return mCalls >= count; });
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::set<uint32_t> mIds;
    std::vector<std::string> mTexts;
    std::set<std::thread::id> mThreads;
    size_t mCalls = 0;
    size_t mStarted = 0;
    bool mOverlapped = false;
};

class CountingRecipient : public hidl_death_recipient {
  public:
    void serviceDied(uint64_t cookie, const wp<IBase>& who) override {
        std::lock_guard<std::mutex> guard(mLock);
        ++mDeaths;
        mCookie = cookie;
        mWho = who.unsafe_get();
        mThread = std::this_thread::get_id();
        mChanged.notify_all();
    }
    bool waitForDeath() {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kWait, [&] { return mDeaths > 0; });
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    int mDeaths = 0;
    uint64_t mCookie = 0;
    IBase* mWho = nullptr;
    std::thread::id mThread;
};

struct Request : Zeroed<hal::V1_0::YurnFileAgentRequest> {
    Request(uint32_t id, const char* text1) {
        (*this)->transactionId = id;
        (*this)->text1 = text1;
    }
};

class RemoteTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mService = startPeer({"serve", "4"});
        ASSERT_TRUE(mService->waitForLine("ready")) << mService->err();
        mProxy = hal::V1_2::IKivsyshal::getService("kivsyshal");
        ASSERT_NE(mProxy, nullptr);
    }
    void TearDown() override {
        mProxy.clear();
        mService.reset();
    }

    std::unique_ptr<ChildProcess> mService;
    sp<hal::V1_2::IKivsyshal> mProxy;
};

// Calls travel with their records, the callback crosses as a reference and the service's
// calls on it come back on runtime threads of this process, several of them.
TEST_F(RemoteTransportTest, CallsAndCallbacksCrossTheProcessBoundary) {
    EXPECT_TRUE(mProxy->isRemote());
    EXPECT_TRUE(mProxy->ping().isOk());
    EXPECT_EQ(hal::V1_0::IKivsyshal::getService("kivsyshal")->isRemote(), true)
            << "a 1.2 service is found under 1.0";

    Return<int32_t> echoed = mProxy->kivfagent_start_download_sys_hal(*Request(41, "x"));
    ASSERT_TRUE(echoed.isOk());
    EXPECT_EQ(static_cast<int32_t>(echoed), 41);

    sp<RecordingCallback> callback = new RecordingCallback();
    Zeroed<hal::V1_0::YurnFileAgentInit> init;
    Return<int32_t> initialized = mProxy->kivfagent_initialize_sys_hal(*init, callback);
    ASSERT_TRUE(initialized.isOk());
    EXPECT_EQ(static_cast<int32_t>(initialized), 1) << "the service sees a proxy";

    ASSERT_TRUE(mProxy->kivfagent_start_download_sys_hal(*Request(0, "results:40")).isOk());
    ASSERT_TRUE(callback->waitForCalls(40));
    std::lock_guard<std::mutex> guard(callback->mLock);
    EXPECT_EQ(callback->mIds.size(), 40u);
    EXPECT_EQ(callback->mThreads.count(std::this_thread::get_id()), 0u);
    EXPECT_TRUE(callback->mOverlapped) << "results arriving together run at once";
    EXPECT_GT(callback->mThreads.size(), 1u);
    EXPECT_EQ(callback->mTexts.front().rfind("result ", 0), 0u);
}

// The device's per-transaction limit: a call over 1 MiB fails in transport, one under it
// arrives whole.
TEST_F(RemoteTransportTest, CallsOverTheTransactionLimitFail) {
    struct Case {
        size_t bytes;
        bool delivered;
    };
    for (const Case c : {Case{0, true}, Case{1000, true}, Case{200 * 1024, true},
                         Case{host::kMaxTransactionBytes - 1024, true},
                         Case{host::kMaxTransactionBytes + 1, false}}) {
        Zeroed<hal::V1_0::YurnFileAgentUpload> upload;
        upload->data.resize(c.bytes);
        upload->dataLen = static_cast<int32_t>(c.bytes);
        Return<int32_t> answer = mProxy->kivfagent_upload_request_sys_hal(*upload);
        ASSERT_EQ(answer.isOk(), c.delivered) << c.bytes << " bytes: " << answer.description();
        if (c.delivered) {
            EXPECT_EQ(static_cast<int32_t>(answer), static_cast<int32_t>(c.bytes));
        } else {
            EXPECT_THAT(answer.description(), HasSubstr("FAILED_TRANSACTION"));
        }
    }
    EXPECT_TRUE(mProxy->ping().isOk()) << "the connection survives";
}

// The end of the service's process: every recipient is told once, on a runtime thread, with
// its cookie and the proxy; the call in flight and every later call fail with DEAD_OBJECT.
TEST_F(RemoteTransportTest, DeathTellsEachRecipientOnceAndFailsCallsWithDeadObject) {
    sp<CountingRecipient> first = new CountingRecipient();
    sp<CountingRecipient> second = new CountingRecipient();
    ASSERT_TRUE(static_cast<bool>(mProxy->linkToDeath(first, 11)));
    ASSERT_TRUE(static_cast<bool>(mProxy->linkToDeath(second, 22)));

    bool inFlightDead = false;
    std::thread inFlight([&] {
        Return<int32_t> blocked = mProxy->yurnfagent_cancel_download_sys_hal(*Request(1, "block"));
        inFlightDead = blocked.isDeadObject();
    });
    ASSERT_TRUE(mService->waitForLine("blocked"));
    mService->signal(SIGKILL);
    inFlight.join();
    EXPECT_TRUE(inFlightDead);

    ASSERT_TRUE(first->waitForDeath());
    ASSERT_TRUE(second->waitForDeath());
    Return<int32_t> later = mProxy->kivfagent_start_download_sys_hal(*Request(2, "x"));
    EXPECT_TRUE(later.isDeadObject());
    EXPECT_TRUE(mProxy->ping().isDeadObject());
    EXPECT_FALSE(static_cast<bool>(mProxy->linkToDeath(first, 33)));
    for (const sp<CountingRecipient>& recipient : {first, second}) {
        std::lock_guard<std::mutex> guard(recipient->mLock);
        EXPECT_EQ(recipient->mDeaths, 1);
        EXPECT_EQ(recipient->mWho, mProxy.get());
        EXPECT_NE(recipient->mThread, std::this_thread::get_id());
    }
    EXPECT_EQ(first->mCookie, 11u);
    EXPECT_EQ(second->mCookie, 22u);
}

// ---- malformed messages, sent by hand ----

int connectRaw() {
    const std::string path = serviceSocket();
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

// The next record from `fd`, or empty at the connection's end; "timeout" after the bound.
std::string receive(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 30000) != 1) return "timeout";
    char buffer[70000];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    return n <= 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

std::string frame(const host::WireHeader& header, const std::string& payload) {
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + payload;
}

struct Framing {
    const char* name;
    std::string bytes;  // sent as one record after the service's hello
    bool closes;        // else: answered with the status below
    int32_t status;
};

std::vector<Framing> framings() {
    using host::WireHeader;
    const WireHeader ping{7, 0, host::kPingCode, host::kWireCall, 0, 0};
    WireHeader lying = ping;
    lying.payloadSize = 10;  // carries 20
    WireHeader huge = ping;
    huge.payloadSize = 2 * 1024 * 1024;
    WireHeader badFlags = ping;
    badFlags.flags = 77;
    WireHeader unknownMethod{8, 0, 99, host::kWireCall, 0, 0};
    WireHeader unknownObject{9, 12345, 3, host::kWireCall, 0, 0};
    WireHeader shortStart{10, 0, 3, host::kWireCall, 40, 0};  // a request is 104 bytes
    return {
            {"ShortHeader", std::string(10, '\0'), true, 0},
            {"LongerThanAnnounced", frame(lying, std::string(20, 'x')), true, 0},
            {"OverTheLimit", frame(huge, ""), true, 0},
            {"UnknownFlags", frame(badFlags, ""), true, 0},
            {"UnknownMethod", frame(unknownMethod, ""), false, ::android::UNKNOWN_TRANSACTION},
            {"UnknownObject", frame(unknownObject, ""), false, ::android::BAD_VALUE},
            {"RecordCutShort", frame(shortStart, std::string(40, '\0')), false,
             ::android::BAD_VALUE},
    };
}

// Each malformed message fails its call or closes its own connection; the service's other
// connections and clients go on as before.
TEST_F(RemoteDaemonTest, MalformedMessagesAffectOnlyTheirOwnConnection) {
    auto daemon = startDaemon(mRoot.path());
    const int silent = connectRaw();  // connects and sends nothing, throughout
    close(connectRaw());              // connects and leaves at once
    for (const Framing& f : framings()) {
        SCOPED_TRACE(f.name);
        const int fd = connectRaw();
        ASSERT_THAT(receive(fd), HasSubstr(hal::V1_2::IKivsyshal::descriptor)) << "hello";
        ASSERT_EQ(send(fd, f.bytes.data(), f.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(f.bytes.size()));
        const std::string answer = receive(fd);
        if (f.closes) {
            EXPECT_EQ(answer, "");
        } else {
            ASSERT_EQ(answer.size(), sizeof(host::WireHeader));
            host::WireHeader reply;
            memcpy(&reply, answer.data(), sizeof(reply));
            EXPECT_EQ(reply.flags, host::kWireReply);
            EXPECT_EQ(reply.code, f.status);
            // A reply to a call never made is dropped; the connection still serves.
            const host::WireHeader stray{4242, 0, 0, host::kWireReply, 0, 0};
            const host::WireHeader ping{5, 0, host::kPingCode, host::kWireCall, 0, 0};
            send(fd, &stray, sizeof(stray), MSG_NOSIGNAL);
            send(fd, &ping, sizeof(ping), MSG_NOSIGNAL);
            const std::string pong = receive(fd);
            ASSERT_EQ(pong.size(), sizeof(host::WireHeader));
            memcpy(&reply, pong.data(), sizeof(reply));
            EXPECT_EQ(reply.callId, 5u);
            EXPECT_EQ(reply.code, ::android::OK);
        }
        close(fd);
    }
    auto client = startPeer({"transfers", mRoot.path(), "3", "50"});
    EXPECT_TRUE(exitedWith(client->wait(), 0)) << client->err();
    close(silent);
    stopDaemon(daemon.get());
    EXPECT_THAT(daemon->err(), noSanitizerReport());
}

}  // namespace
}  // namespace kivtest
