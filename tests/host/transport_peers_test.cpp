// The transport against peers written by hand: a service that lies in its replies and drives
// the client's object table with releases, and a client that sends calls the service must
// refuse only for the reason named. Each case reaches the check it is about and no other.

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/HostInstances.h>
#include <hidl/HostServiceManagement.h>
#include <hidl/HostTransport.h>
#include <hidl/ServiceManagement.h>
#include <host/RuntimeDir.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/HostRemote.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "null_kivsyshal.h"
#include "raw_frames.h"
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
using namespace std::chrono_literals;

constexpr int kBoundMs = 60000;
constexpr int32_t kInitialize = 2;
constexpr int32_t kStartDownload = 3;
constexpr int32_t kFagentCbV1_1 = 2;

std::string serviceSocket() {
    std::string dir;
    std::string error;
    EXPECT_TRUE(::android::host::openRuntimeDir(&dir, &error)) << error;
    return host::socketPath(dir, hal::V1_2::IKivsyshal::descriptor, "kivsyshal");
}

using kivraw::frame;
using kivraw::int32Bytes;
using kivraw::Message;

void sendFrame(int fd, const host::WireHeader& header, const std::string& payload) {
    ASSERT_TRUE(kivraw::sendRecord(fd, frame(header, payload))) << strerror(errno);
}

Message receive(int fd) { return kivraw::receive(fd, kBoundMs); }

// A service written by hand, on the socket a client looks for: it greets each client as the
// 1.2 service and then does what the test says.
class HandService {
  public:
    HandService() {
        mPath = serviceSocket();
        unlink(mPath.c_str());
        mFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, mPath.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(bind(mFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(mFd, 8), 0);
    }
    ~HandService() {
        close(mFd);
        unlink(mPath.c_str());
    }
    // Accepts the next client and greets it as the 1.2 service, or with `hello` when given; -1
    // after the bound.
    int accept(const std::string* hello = nullptr) {
        pollfd waiting{mFd, POLLIN, 0};
        if (poll(&waiting, 1, kBoundMs) != 1) return -1;
        const int fd = accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
        const std::string descriptor = hal::V1_2::IKivsyshal::descriptor;
        if (hello != nullptr) {
            if (!hello->empty()) {
                EXPECT_TRUE(kivraw::sendRecord(fd, *hello));
            }
            return fd;
        }
        sendFrame(fd,
                  host::WireHeader{0, 0, 0, host::kWireHello,
                                   static_cast<uint32_t>(descriptor.size()), 0},
                  descriptor);
        return fd;
    }

  private:
    std::string mPath;
    int mFd = -1;
};

Zeroed<hal::V1_0::YurnFileAgentRequest>* newRequest(uint32_t id) {
    auto* request = new Zeroed<hal::V1_0::YurnFileAgentRequest>();
    (*request)->transactionId = id;
    return request;
}

int32_t startAnswer(const sp<hal::V1_2::IKivsyshal>& proxy, uint32_t id, bool* ok) {
    std::unique_ptr<Zeroed<hal::V1_0::YurnFileAgentRequest>> request(newRequest(id));
    Return<int32_t> answer = proxy->kivfagent_start_download_sys_hal(**request);
    *ok = answer.isOk();
    return *ok ? static_cast<int32_t>(answer) : 0;
}

int openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

// A service whose hello is wrong is no service: getService gives null at once and keeps no
// descriptor of it, whatever is wrong.
TEST(BadHelloTest, ABadHelloGivesNoServiceAndLeavesNoDescriptor) {
    const std::string descriptor = hal::V1_2::IKivsyshal::descriptor;
    const auto hello = [](uint32_t kind, uint32_t announced, const std::string& text) {
        return frame(host::WireHeader{0, 0, 0, kind, announced, 0}, text);
    };
    const uint32_t size = static_cast<uint32_t>(descriptor.size());
    const struct {
        const char* what;
        std::string bytes;
    } kCases[] = {
            {"announces more than its record", hello(host::kWireHello, size + 10, descriptor)},
            {"announces less than its record", hello(host::kWireHello, size - 1, descriptor)},
            {"is no hello", hello(host::kWireCall, size, descriptor)},
            {"names an interface nobody knows", hello(host::kWireHello, 19, "kiv.none@1.0::INone")},
            {"is over 256 bytes", hello(host::kWireHello, 300, std::string(300, 'a'))},
            {"never comes: the service closes", ""},
    };
    HandService service;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const int before = openDescriptors();
        auto client = std::async(std::launch::async, [] {
            return hal::V1_2::IKivsyshal::getService("kivsyshal") == nullptr;
        });
        const int fd = service.accept(&c.bytes);
        ASSERT_GE(fd, 0);
        if (c.bytes.empty()) close(fd);
        ASSERT_EQ(client.wait_for(60s), std::future_status::ready) << "getService waited";
        EXPECT_TRUE(client.get()) << "a service came of a bad hello";
        if (!c.bytes.empty()) close(fd);
        EXPECT_EQ(openDescriptors(), before) << "a descriptor was left behind";
    }
}

// A reply to a call that is not pending completes nothing: the caller gets its own reply. A
// reply with bytes after its value fails the call rather than passing.
TEST(LyingServiceTest, StrayRepliesAndTrailingBytesNeverPassForAnAnswer) {
    HandService service;
    auto client = std::async(std::launch::async, [] {
        sp<hal::V1_2::IKivsyshal> proxy = hal::V1_2::IKivsyshal::getService("kivsyshal");
        std::vector<std::pair<bool, int32_t>> answers;
        if (proxy == nullptr) return answers;
        for (uint32_t id : {1u, 2u}) {
            bool ok = false;
            const int32_t value = startAnswer(proxy, id, &ok);
            answers.emplace_back(ok, value);
        }
        return answers;
    });
    const int fd = service.accept();
    ASSERT_GE(fd, 0);
    Message first = receive(fd);
    ASSERT_EQ(first.header.flags, host::kWireCall);
    ASSERT_EQ(first.header.code, kStartDownload);
    // A stray reply first, for a call id that is not pending, then the real one.
    sendFrame(fd, host::WireHeader{first.header.callId + 1000, 0, 0, host::kWireReply, 4, 0},
              int32Bytes(666));
    sendFrame(fd, host::WireHeader{first.header.callId, 0, 0, host::kWireReply, 4, 0},
              int32Bytes(101));
    Message second = receive(fd);
    ASSERT_EQ(second.header.flags, host::kWireCall);
    sendFrame(fd, host::WireHeader{second.header.callId, 0, 0, host::kWireReply, 8, 0},
              int32Bytes(202) + int32Bytes(0));
    ASSERT_EQ(client.wait_for(60s), std::future_status::ready);
    const auto answers = client.get();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].first);
    EXPECT_EQ(answers[0].second, 101) << "the stray reply completed the call";
    EXPECT_FALSE(answers[1].first) << "a reply with trailing bytes passed as " << answers[1].second;
    close(fd);
}

class CountingRecipient : public hidl_death_recipient {
  public:
    void serviceDied(uint64_t, const wp<IBase>&) override {
        std::lock_guard<std::mutex> guard(mLock);
        ++mDeaths;
        mChanged.notify_all();
    }
    int deaths() {
        std::lock_guard<std::mutex> guard(mLock);
        return mDeaths;
    }
    bool waitForDeath() {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, 60s, [&] { return mDeaths > 0; });
    }

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    int mDeaths = 0;
};

// The proxy of the hand service's next client, looked up while the service accepts it; null
// after the bound.
sp<hal::V1_2::IKivsyshal> lookUp(HandService* service, int* fd) {
    auto lookup = std::async(std::launch::async,
                             [] { return hal::V1_2::IKivsyshal::getService("kivsyshal"); });
    *fd = service->accept();
    if (lookup.wait_for(60s) != std::future_status::ready) return nullptr;
    return lookup.get();
}

// A service that ends while two calls wait for it fails both with DEAD_OBJECT: the one that
// reads for its reply and the one that waits for the other's reading alike. Three rounds, each
// on a connection of its own.
TEST(LyingServiceTest, EveryCallerWaitingWhenTheServiceEndsGetsDeadObject) {
    HandService service;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int fd = -1;
        sp<hal::V1_2::IKivsyshal> proxy = lookUp(&service, &fd);
        ASSERT_NE(proxy, nullptr);
        std::vector<std::future<bool>> callers;
        for (uint32_t id : {1u, 2u}) {
            // On a thread of its own, so that a caller that never returns fails the test
            // rather than holding it up.
            auto answered = std::make_shared<std::promise<bool>>();
            callers.push_back(answered->get_future());
            std::thread([proxy, id, answered] {
                bool ok = true;
                (void)startAnswer(proxy, id, &ok);
                answered->set_value(ok);
            }).detach();
        }
        for (int i = 0; i < 2; ++i) ASSERT_EQ(receive(fd).header.flags, host::kWireCall);
        close(fd);
        for (auto& caller : callers) {
            ASSERT_EQ(caller.wait_for(60s), std::future_status::ready)
                    << "a caller still waits 60 s after its service ended";
            EXPECT_FALSE(caller.get()) << "a call to an ended service passed";
        }
        EXPECT_FALSE(proxy->ping().isOk());
    }
}

// A call whose message cannot go out (the service no longer reads) fails, and the connection
// is read as before: the service's end is still seen, and its death told.
TEST(LyingServiceTest, AFailedSendLeavesTheConnectionRead) {
    HandService service;
    int fd = -1;
    sp<hal::V1_2::IKivsyshal> proxy = lookUp(&service, &fd);
    ASSERT_NE(proxy, nullptr);
    sp<CountingRecipient> recipient = new CountingRecipient();
    ASSERT_TRUE(static_cast<bool>(proxy->linkToDeath(recipient, 1)));
    ASSERT_EQ(shutdown(fd, SHUT_RD), 0);
    bool ok = true;
    (void)startAnswer(proxy, 1, &ok);
    EXPECT_FALSE(ok) << "a call that could not be sent passed";
    close(fd);
    EXPECT_TRUE(recipient->waitForDeath()) << "the service's end was not seen within 60 s";
}

class RecordingCallback : public hal::V1_2::IKivsyshalCallback {
  public:
    Return<void> fagentCb(const hal::V1_0::YurnFileAgentResults&) override {
        return ::android::hardware::Void();
    }
    Return<void> fagentCb_V1_1(const hal::V1_1::YurnFileAgentResults_V1_1& results) override {
        std::lock_guard<std::mutex> guard(mLock);
        mIds.push_back(results.transactionId);
        return ::android::hardware::Void();
    }
    std::mutex mLock;
    std::vector<uint32_t> mIds;
};

std::string resultsPayload(uint32_t id) {
    Zeroed<hal::V1_1::YurnFileAgentResults_V1_1> results;
    results->transactionId = id;
    host::WireWriter writer;
    EXPECT_EQ(writer.writeRecord(&*results, hal::remote::kResultsV1_1Layout), ::android::OK);
    return std::string(reinterpret_cast<const char*>(writer.data()), writer.size());
}

// The client keeps an object it passed as long as the service holds a reference to it: a
// release counts the references it gives back, the object goes with the last one, and a
// release of more than was sent is ignored. Calls on a released handle are refused.
TEST(LyingServiceTest, ReleasesCountTheReferencesTheyGiveBack) {
    HandService service;
    wp<RecordingCallback> weak;
    std::promise<void> initialized;
    std::promise<void> finished;
    auto client = std::async(std::launch::async, [&] {
        sp<hal::V1_2::IKivsyshal> proxy = hal::V1_2::IKivsyshal::getService("kivsyshal");
        if (proxy == nullptr) return false;
        bool ok = true;
        {
            sp<RecordingCallback> callback = new RecordingCallback();
            weak = callback;
            Zeroed<hal::V1_0::YurnFileAgentInit> init;
            // The same object twice: the service holds two references to it.
            for (int i = 0; i < 2; ++i) {
                ok = ok && proxy->kivfagent_initialize_sys_hal(*init, callback).isOk();
            }
        }
        initialized.set_value();
        finished.get_future().wait();
        return ok;
    });
    const int fd = service.accept();
    ASSERT_GE(fd, 0);
    uint32_t handle = 0;
    for (int i = 0; i < 2; ++i) {
        Message call = receive(fd);
        ASSERT_EQ(call.header.code, kInitialize);
        uint32_t sent;
        memcpy(&sent, call.payload.data() + call.payload.size() - 4, 4);
        if (i == 1) {
            EXPECT_EQ(sent, handle) << "one handle per object";
        }
        handle = sent;
        sendFrame(fd, host::WireHeader{call.header.callId, 0, 0, host::kWireReply, 4, 0},
                  int32Bytes(0));
    }
    ASSERT_NE(handle, 0u);
    initialized.get_future().wait();

    auto callOnHandle = [&](uint32_t id) {
        const std::string payload = resultsPayload(id);
        sendFrame(fd,
                  host::WireHeader{id, handle, kFagentCbV1_1, host::kWireCall,
                                   static_cast<uint32_t>(payload.size()), 0},
                  payload);
        Message reply = receive(fd);
        EXPECT_EQ(reply.header.flags, host::kWireReply);
        EXPECT_EQ(reply.header.callId, id);
        return reply.header.code;
    };
    auto release = [&](uint32_t count) {
        sendFrame(fd, host::WireHeader{0, handle, 0, host::kWireRelease, 4, 0},
                  int32Bytes(static_cast<int32_t>(count)));
    };
    release(3);  // more than was sent: ignored
    EXPECT_EQ(callOnHandle(11), ::android::OK);
    release(1);  // one of two
    EXPECT_EQ(callOnHandle(12), ::android::OK);
    {
        sp<RecordingCallback> alive = weak.promote();
        EXPECT_NE(alive, nullptr) << "released before its last reference came back";
        if (alive != nullptr) {
            std::lock_guard<std::mutex> guard(alive->mLock);
            EXPECT_EQ(alive->mIds, (std::vector<uint32_t>{11, 12}));
        }
    }
    release(1);  // the last
    EXPECT_EQ(callOnHandle(13), ::android::BAD_VALUE) << "a released handle still served";
    EXPECT_EQ(weak.promote(), nullptr) << "the object outlived its last reference";
    finished.set_value();
    EXPECT_TRUE(client.get());
    close(fd);
}

// An object that the service released in full and that the client sends again is exported
// anew: the service's calls on it reach it.
TEST(LyingServiceTest, AnObjectSentAgainAfterItsLastReleaseIsServedAgain) {
    HandService service;
    sp<RecordingCallback> callback = new RecordingCallback();
    std::promise<void> released;
    auto client = std::async(std::launch::async, [&] {
        sp<hal::V1_2::IKivsyshal> proxy = hal::V1_2::IKivsyshal::getService("kivsyshal");
        if (proxy == nullptr) return false;
        Zeroed<hal::V1_0::YurnFileAgentInit> init;
        bool ok = proxy->kivfagent_initialize_sys_hal(*init, callback).isOk();
        released.get_future().wait();
        return proxy->kivfagent_initialize_sys_hal(*init, callback).isOk() && ok;
    });
    const int fd = service.accept();
    ASSERT_GE(fd, 0);
    auto initialized = [&] {
        Message call = receive(fd);
        EXPECT_EQ(call.header.code, kInitialize);
        uint32_t handle = 0;
        if (call.payload.size() >= 4) {
            memcpy(&handle, call.payload.data() + call.payload.size() - 4, 4);
        }
        sendFrame(fd, host::WireHeader{call.header.callId, 0, 0, host::kWireReply, 4, 0},
                  int32Bytes(0));
        return handle;
    };
    auto callOn = [&](uint32_t handle, uint32_t id) {
        const std::string payload = resultsPayload(id);
        sendFrame(fd,
                  host::WireHeader{id, handle, kFagentCbV1_1, host::kWireCall,
                                   static_cast<uint32_t>(payload.size()), 0},
                  payload);
        return receive(fd).header.code;
    };
    const uint32_t first = initialized();
    ASSERT_NE(first, 0u);
    sendFrame(fd, host::WireHeader{0, first, 0, host::kWireRelease, 4, 0}, int32Bytes(1));
    // Answered after the release, which the client reads first.
    EXPECT_EQ(callOn(first, 21), ::android::BAD_VALUE) << "a released handle still served";
    released.set_value();
    const uint32_t again = initialized();
    ASSERT_NE(again, 0u);
    EXPECT_EQ(callOn(again, 22), ::android::OK) << "the object sent again is not served";
    EXPECT_TRUE(client.get());
    {
        std::lock_guard<std::mutex> guard(callback->mLock);
        EXPECT_EQ(callback->mIds, std::vector<uint32_t>{22});
    }
    close(fd);
}

// A proxy's release tells the service how many references it had received, once, when the
// last local reference goes.
TEST(LyingServiceTest, ADroppedProxyReleasesWhatItReceived) {
    // The client side of a callback is played by the test: the service is the library's side.
    ChildProcess peer({KIV_PEER_PATH, "serve", "4"});
    ASSERT_TRUE(peer.waitForLine("ready")) << peer.err();
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, serviceSocket().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(receive(fd).header.flags, host::kWireHello);
    Zeroed<hal::V1_0::YurnFileAgentInit> init;
    host::WireWriter writer;
    ASSERT_EQ(writer.writeRecord(&*init, hal::remote::kInitLayout), ::android::OK);
    const std::string record(reinterpret_cast<const char*>(writer.data()), writer.size());
    auto initialize = [&](uint32_t callId, uint32_t handle) {
        const std::string payload = record + int32Bytes(static_cast<int32_t>(handle));
        sendFrame(fd,
                  host::WireHeader{callId, 0, kInitialize, host::kWireCall,
                                   static_cast<uint32_t>(payload.size()), 0},
                  payload);
        Message reply = receive(fd);
        EXPECT_EQ(reply.header.flags, host::kWireReply);
        return reply;
    };
    // The echo service keeps the last callback; handle 5 twice, then handle 6 replaces it.
    EXPECT_EQ(initialize(1, 5).payload, int32Bytes(1));
    EXPECT_EQ(initialize(2, 5).payload, int32Bytes(1));
    // The old proxy goes inside the call: its release may come before the reply.
    const std::string payload = record + int32Bytes(6);
    sendFrame(fd,
              host::WireHeader{3, 0, kInitialize, host::kWireCall,
                               static_cast<uint32_t>(payload.size()), 0},
              payload);
    Message release = receive(fd);
    Message reply = receive(fd);
    if (release.header.flags == host::kWireReply) std::swap(release, reply);
    EXPECT_EQ(reply.header.flags, host::kWireReply);
    EXPECT_EQ(reply.header.callId, 3u);
    EXPECT_EQ(release.header.flags, host::kWireRelease);
    EXPECT_EQ(release.header.handle, 5u);
    EXPECT_EQ(release.payload, int32Bytes(2)) << "the proxy had received handle 5 twice";
    close(fd);
}

// A client's calls refused each for its own reason: a well-formed call for an object that was
// never exported, and a message over the transaction limit that arrives whole.
TEST(RefusedCallTest, EachCallIsRefusedForItsOwnReason) {
    ChildProcess peer({KIV_PEER_PATH, "serve", "4"});
    ASSERT_TRUE(peer.waitForLine("ready")) << peer.err();
    auto connectRaw = [] {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, serviceSocket().c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(receive(fd).header.flags, host::kWireHello);
        return fd;
    };
    std::unique_ptr<Zeroed<hal::V1_0::YurnFileAgentRequest>> request(newRequest(9));
    host::WireWriter writer;
    ASSERT_EQ(writer.writeRecord(&**request, hal::remote::kRequestLayout), ::android::OK);
    const std::string valid(reinterpret_cast<const char*>(writer.data()), writer.size());

    const int fd = connectRaw();
    // The same valid start, to the served object and to a handle never exported.
    sendFrame(fd,
              host::WireHeader{1, 0, kStartDownload, host::kWireCall,
                               static_cast<uint32_t>(valid.size()), 0},
              valid);
    Message served = receive(fd);
    EXPECT_EQ(served.header.code, ::android::OK);
    EXPECT_EQ(served.payload, int32Bytes(9));
    sendFrame(fd,
              host::WireHeader{2, 4321, kStartDownload, host::kWireCall,
                               static_cast<uint32_t>(valid.size()), 0},
              valid);
    EXPECT_EQ(receive(fd).header.code, ::android::BAD_VALUE);
    // The same valid start with 4 bytes after its arguments.
    sendFrame(fd,
              host::WireHeader{3, 0, kStartDownload, host::kWireCall,
                               static_cast<uint32_t>(valid.size() + 4), 0},
              valid + int32Bytes(0));
    EXPECT_EQ(receive(fd).header.code, ::android::BAD_VALUE);
    close(fd);

    // Messages that arrive whole in full records: at the limit the call is answered (the
    // upload's arguments are refused, as its bytes are no record), one byte over it the
    // connection is closed.
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "over the limit" : "at the limit");
        const int big = connectRaw();
        const size_t size = host::kMaxTransactionBytes + (over ? 1 : 0);
        const std::string payload(size, '\0');
        const host::WireHeader header{4, 0, 1, host::kWireCall, static_cast<uint32_t>(size), 0};
        std::string bytes = frame(header, payload);
        for (size_t at = 0; at < bytes.size(); at += host::kRecordBytes) {
            const size_t chunk = std::min(host::kRecordBytes, bytes.size() - at);
            if (send(big, bytes.data() + at, chunk, MSG_NOSIGNAL) < 0) break;
        }
        Message answer = receive(big);
        if (over) {
            EXPECT_EQ(answer.header.flags, 99u) << "answered a message over the limit";
        } else {
            EXPECT_EQ(answer.header.flags, host::kWireReply);
            EXPECT_EQ(answer.header.code, ::android::BAD_VALUE);
        }
        close(big);
    }
    EXPECT_TRUE(peer.waitForError("over the limit")) << peer.err();
}

// A connection to the served service whose hello has been read; -1 on failure.
int connectServed() {
    const int fd = kivraw::connectTo(serviceSocket());
    if (fd < 0) return -1;
    if (receive(fd).header.flags != host::kWireHello) {
        close(fd);
        return -1;
    }
    return fd;
}

// Runs `body` in a forked child that reports one byte through a pipe and ends; the byte, or 't'
// when none came within the bound.
template <typename Body>
char inChild(Body body) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 'e';
    const pid_t child = fork();
    if (child < 0) return 'e';
    if (child == 0) {
        close(pipeFds[0]);
        const char result = body();
        (void)!write(pipeFds[1], &result, 1);
        _exit(0);
    }
    close(pipeFds[1]);
    char result = 't';
    pollfd waiting{pipeFds[0], POLLIN, 0};
    if (poll(&waiting, 1, kBoundMs) == 1 && read(pipeFds[0], &result, 1) != 1) result = 'e';
    close(pipeFds[0]);
    if (result == 't') kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return result;
}

// The reply code to a ping with `callId` on `fd`, as a letter: 'k' OK, 'f' FAILED_TRANSACTION,
// 'n' no reply, 'x' anything else.
char pingResult(int fd, uint32_t callId) {
    if (!kivraw::sendRecord(fd, kivraw::message(callId, 0, host::kPingCode, host::kWireCall))) {
        return 'n';
    }
    const Message reply = receive(fd);
    if (reply.header.flags != host::kWireReply || reply.header.callId != callId) return 'n';
    if (reply.header.code == ::android::OK) return 'k';
    return reply.header.code == ::android::FAILED_TRANSACTION ? 'f' : 'x';
}

// Receives one descriptor sent with SCM_RIGHTS over `channel`; -1 after the bound.
int receiveDescriptor(int channel) {
    pollfd waiting{channel, POLLIN, 0};
    if (poll(&waiting, 1, kBoundMs) != 1) return -1;
    char byte;
    iovec part{&byte, 1};
    union {
        cmsghdr header;
        char bytes[CMSG_SPACE(sizeof(int))];
    } control;
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    if (recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    memcpy(&fd, CMSG_DATA(c), sizeof(fd));
    return fd;
}

bool sendDescriptor(int channel, int fd) {
    char byte = 'd';
    iovec part{&byte, 1};
    union {
        cmsghdr header;
        char bytes[CMSG_SPACE(sizeof(int))];
    } control;
    memset(&control, 0, sizeof(control));
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof(fd));
    return sendmsg(channel, &message, 0) == 1;
}

// Only the process that made a connection may call over it, whoever holds the socket: the
// service answers FAILED_TRANSACTION to a forked child that calls on its parent's connection
// (the parent's calls go on), and to a process that calls on a connection that another one,
// since ended, made and passed on (a process cannot pass for a client that it is not, whatever
// pid it or a later process gets).
TEST(ForeignSenderTest, OnlyTheProcessThatConnectedIsServed) {
    ChildProcess peer({KIV_PEER_PATH, "serve", "4"});
    ASSERT_TRUE(peer.waitForLine("ready")) << peer.err();

    const int own = connectServed();
    ASSERT_GE(own, 0);
    EXPECT_EQ(pingResult(own, 1), 'k');
    EXPECT_EQ(inChild([own] { return pingResult(own, 2); }), 'f')
            << "a forked child was served on its parent's connection";
    EXPECT_EQ(pingResult(own, 3), 'k') << "the parent's connection did not go on";
    close(own);

    int channel[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    const char made = inChild([&] {
        const int fd = connectServed();
        return fd >= 0 && sendDescriptor(channel[1], fd) ? 'd' : 'e';
    });
    ASSERT_EQ(made, 'd');
    const int passed = receiveDescriptor(channel[0]);
    close(channel[0]);
    close(channel[1]);
    ASSERT_GE(passed, 0);
    EXPECT_EQ(pingResult(passed, 4), 'f') << "served on a connection its maker passed on";
    close(passed);
    EXPECT_TRUE(peer.waitForError("uses the connection that pid")) << peer.err();
}

// unlinkToDeath takes the recipient off: of two, only the one still linked is told. After the
// death getService gives no dead proxy from its cache, but the next service's.
TEST(RemoteLookupTest, UnlinkedRecipientsAreNotToldAndTheCacheDropsDeadProxies) {
    auto peer =
            std::make_unique<ChildProcess>(std::vector<std::string>{KIV_PEER_PATH, "serve", "4"});
    ASSERT_TRUE(peer->waitForLine("ready")) << peer->err();
    sp<hal::V1_2::IKivsyshal> proxy = hal::V1_2::IKivsyshal::getService("kivsyshal");
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(hal::V1_2::IKivsyshal::getService("kivsyshal"), proxy) << "one proxy per service";
    sp<CountingRecipient> kept = new CountingRecipient();
    sp<CountingRecipient> unlinked = new CountingRecipient();
    // Linked first, so that it would be told before the other.
    ASSERT_TRUE(static_cast<bool>(proxy->linkToDeath(unlinked, 2)));
    ASSERT_TRUE(static_cast<bool>(proxy->linkToDeath(kept, 1)));
    ASSERT_TRUE(static_cast<bool>(proxy->unlinkToDeath(unlinked)));
    EXPECT_FALSE(static_cast<bool>(proxy->unlinkToDeath(unlinked))) << "unlinked twice";
    peer->signal(SIGKILL);
    ASSERT_TRUE(kept->waitForDeath());
    // The notices go out in the order of linking: the unlinked one would have been told first.
    EXPECT_EQ(unlinked->deaths(), 0);
    peer->wait();

    peer = std::make_unique<ChildProcess>(std::vector<std::string>{KIV_PEER_PATH, "serve", "4"});
    ASSERT_TRUE(peer->waitForLine("ready")) << peer->err();
    sp<hal::V1_2::IKivsyshal> next = hal::V1_2::IKivsyshal::getService("kivsyshal");
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, proxy) << "the dead proxy came from the cache";
    EXPECT_TRUE(next->ping().isOk());
}

// When the tests run as root: a service socket held by another user is no service for a
// client, however well it greets.
TEST(RemoteLookupTest, AServiceOfAnotherUserIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ChildProcess other({KIV_PEER_PATH, "serve-other-user", serviceSocket()});
    ASSERT_TRUE(other.waitForLine("listening")) << other.err();
    EXPECT_EQ(hal::V1_2::IKivsyshal::getService("kivsyshal"), nullptr);
    other.signal(SIGKILL);
    other.wait();
    unlink(serviceSocket().c_str());
}

// An object registered in this process is the service itself, even while another process
// serves the same name on its socket.
TEST(RemoteLookupTest, AnObjectOfThisProcessWinsOverTheSocket) {
    ChildProcess peer({KIV_PEER_PATH, "serve", "4"});
    ASSERT_TRUE(peer.waitForLine("ready")) << peer.err();
    ASSERT_TRUE(hal::V1_2::IKivsyshal::getService("kivsyshal")->isRemote());
    sp<NullKivsyshal> local = new NullKivsyshal();
    ASSERT_EQ(local->registerAsService("kivsyshal"), ::android::OK);
    sp<hal::V1_2::IKivsyshal> found = hal::V1_2::IKivsyshal::getService("kivsyshal");
    EXPECT_EQ(found.get(), local.get());
    host::unregisterService(local);
}

// A socket listened on in the runtime folder as `leaf`; closed and removed with the object.
class ListeningSocket {
  public:
    explicit ListeningSocket(const std::string& leaf) {
        std::string dir;
        std::string error;
        EXPECT_TRUE(::android::host::openRuntimeDir(&dir, &error)) << error;
        mPath = dir + "/" + leaf;
        mFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, mPath.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(bind(mFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
                << mPath;
        EXPECT_EQ(listen(mFd, 64), 0);
    }
    ~ListeningSocket() {
        close(mFd);
        unlink(mPath.c_str());
    }

  private:
    std::string mPath;
    int mFd = -1;
};

// getAllHalInstanceNames lists, for one interface, each instance once (registered here and
// served on a socket alike), only sockets whose names are well-formed descriptors of that very
// interface, and leaves no descriptor open behind it.
TEST(HalInstancesTest, ListsEachInstanceOfTheInterfaceOnceAndNothingElse) {
    const std::string descriptor = hal::V1_2::IKivsyshal::descriptor;
    const std::string package = descriptor.substr(0, descriptor.find('@'));
    ListeningSocket served(descriptor + "-served");
    ListeningSocket both(descriptor + "-both");
    ListeningSocket shortVersion(package + "@10.::IKivsyshal-shortversion");
    ListeningSocket noMinor(package + "@1::IKivsyshal-nominor");
    ListeningSocket other(package + "@1.2::IKivsyshalCallback-other");
    sp<NullKivsyshal> local = new NullKivsyshal();
    ASSERT_EQ(local->registerAsService("both"), ::android::OK);
    const int before = openDescriptors();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(::android::hardware::getAllHalInstanceNames(descriptor),
                  (std::vector<std::string>{"both", "served"}));
    }
    EXPECT_EQ(openDescriptors(), before) << "listing leaves descriptors open";
    // What lshal lists: every interface, but only well-formed descriptors.
    std::vector<host::ServedInstance> all;
    std::string error;
    ASSERT_TRUE(host::listServedInstances(&all, &error)) << error;
    std::vector<std::string> names;
    for (const host::ServedInstance& instance : all) names.push_back(instance.name);
    EXPECT_EQ(names, (std::vector<std::string>{"both", "served", "other"}));
    host::unregisterService(local);
}

// Serving takes the socket's path only when it is free or holds a socket nobody serves: a file
// there is refused and left alone, and the service is not registered either. Stopping closes the
// listening socket and removes the path only while it is still this service's socket. Run in
// the peer, whose pool is configured so that registering serves.
TEST(ServingTest, APathIsTakenOnlyWhenFreeAndGivenBackOnlyWhileItIsOurs) {
    const std::string path = serviceSocket();
    unlink(path.c_str());
    ChildProcess peer({KIV_PEER_PATH, "serve-paths", path});
    EXPECT_TRUE(exitedWith(peer.wait(), 0)) << peer.err();
    const std::string out = peer.out();
    const size_t at = out.find("result ");
    ASSERT_NE(at, std::string::npos) << out << peer.err();
    const char result = out[at + 7];
    EXPECT_NE(result, 'u') << "stopping left the socket's path behind";
    EXPECT_NE(result, 'd') << "stopping left a descriptor open (the listening socket)";
    EXPECT_NE(result, 'n') << "a file at the socket's path was taken for a stale socket";
    EXPECT_NE(result, 'r') << "the file at the socket's path was removed";
    EXPECT_NE(result, 'k') << "the registration was kept though serving failed";
    EXPECT_NE(result, 'p') << "stopping removed another server's socket at the path";
    EXPECT_EQ(result, 'o') << peer.err();
    unlink(path.c_str());
}

}  // namespace
}  // namespace kivtest
