// The transport's limits, across real processes: a peer that misbehaves (never reads, floods,
// leaves a callback unanswered, leaves a message half-sent, leaves early, exhausts descriptors)
// delays only itself and holds no more than its bound; an idle peer is no misbehaving one; a
// process's thread count does not grow with its connections or its messages; a thread that
// cannot be started fails what needed it and never the process. Every count is read from
// /proc; bounds only turn a hang into a failure.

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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/HostRemote.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "daemon_fixture.h"
#include "raw_frames.h"
#include "zeroed_record.h"

namespace kivtest {
namespace {

using kivtest::Zeroed;

namespace hal = ::vendor::ruv::hardware::kivsyshal;
namespace host = ::android::hardware::host;
using ::android::sp;
using ::android::hardware::Return;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr auto kBound = 60s;
// The daemon's pool in these tests, and the threads the transport has beside it.
constexpr int kPoolThreads = 4;
constexpr int kOwnThreads = 1;

std::string serviceSocket() {
    std::string dir;
    std::string error;
    EXPECT_TRUE(::android::host::openRuntimeDir(&dir, &error)) << error;
    return host::socketPath(dir, hal::V1_2::IKivsyshal::descriptor, "kivsyshal");
}

using ServiceRoot = DaemonRoot;

// "Threads:" of /proc/PID/status.
int threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return atoi(line.c_str() + 8);
    }
    return -1;
}

int fdsOf(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

// Waits until `done` holds, polling; false after the bound.
template <typename Done>
bool eventually(Done done) {
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// "VmRSS:" of /proc/PID/status, in KiB.
long rssKiBOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    }
    return -1;
}

// The soft limit of descriptors of `pid`, from /proc/PID/limits.
long softFileLimitOf(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) == 0) return atol(line.c_str() + 26);
    }
    return -1;
}

constexpr int kBoundMs = static_cast<int>(kBound / 1ms);

// A connection to the daemon whose hello has been read.
int connectRaw() {
    const int fd = kivraw::connectTo(serviceSocket());
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd >= 0) {
        EXPECT_EQ(kivraw::receive(fd, kBoundMs).header.flags, host::kWireHello);
    }
    return fd;
}

bool closedByPeer(int fd) { return kivraw::closedByPeer(fd, kBoundMs); }

// An initialize call as a library client sends it, with callback handle `handle`.
std::string initializeCall(uint32_t callId, uint32_t handle) {
    constexpr int32_t kInitialize = 2;
    Zeroed<hal::V1_0::YurnFileAgentInit> init;
    init->initText = "raw";
    host::WireWriter payload;
    EXPECT_EQ(payload.writeRecord(&*init, hal::remote::kInitLayout), ::android::OK);
    payload.writeUint32(handle);
    const host::WireHeader header{
            callId, 0, kInitialize, host::kWireCall, static_cast<uint32_t>(payload.size()), 0};
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) +
           std::string(reinterpret_cast<const char*>(payload.data()), payload.size());
}

std::string pingCall(uint32_t callId) {
    return kivraw::message(callId, 0, host::kPingCode, host::kWireCall);
}

// A start of a download of src.txt into out/`destination`, as a library client sends it.
std::string startCall(uint32_t callId, uint32_t transaction, const std::string& destination) {
    constexpr int32_t kStartDownload = 3;
    Zeroed<hal::V1_0::YurnFileAgentRequest> request;
    request->transactionId = transaction;
    request->text1 = "src.txt";
    request->text2 = "out/" + destination;
    host::WireWriter payload;
    EXPECT_EQ(payload.writeRecord(&*request, hal::remote::kRequestLayout), ::android::OK);
    return kivraw::message(callId, 0, kStartDownload, host::kWireCall,
                           kivraw::bytesOf(payload.data(), payload.size()));
}

class DaemonLimitsTest : public ::testing::Test {
  protected:
    std::unique_ptr<ChildProcess> startDaemon(std::vector<std::string> prefix = {}) {
        std::vector<std::string> argv = std::move(prefix);
        for (const std::string& arg :
             {std::string(KIV_DAEMON_PATH), std::string("--root"), mRoot.path(),
              std::string("--threads"), std::to_string(kPoolThreads)}) {
            argv.push_back(arg);
        }
        auto daemon = std::make_unique<ChildProcess>(argv);
        EXPECT_TRUE(daemon->waitForLine("kivsyshald: ready")) << daemon->err();
        return daemon;
    }
    // A library client in a process of its own, with `count` downloads; true when every result
    // came.
    bool clientServed(int index, int count) {
        ChildProcess client({KIV_PEER_PATH, "transfers", mRoot.path(), std::to_string(index),
                             std::to_string(count)});
        const int status = client.wait();
        EXPECT_TRUE(exitedWith(status, 0)) << client.err();
        return exitedWith(status, 0);
    }
    void stop(ChildProcess* daemon) {
        daemon->signal(SIGTERM);
        EXPECT_TRUE(exitedWith(daemon->wait(), 0)) << daemon->err();
        EXPECT_THAT(daemon->err(), ::testing::Not(HasSubstr("Sanitizer")));
    }

    ServiceRoot mRoot;
};

// A peer that sends 2000 calls (initializes with fresh callbacks, whose replaced proxies the
// service releases, and pings) and never reads its replies holds no thread and no permit: a
// well-behaved client is served in full meanwhile, and the daemon's threads stay within its
// pool and its own.
TEST_F(DaemonLimitsTest, PeerThatNeverReadsStallsNobody) {
    auto daemon = startDaemon();
    ASSERT_TRUE(clientServed(1, 20));
    const int before = threadsOf(daemon->pid());

    const int flooder = connectRaw();
    std::thread sender([flooder] {
        for (uint32_t i = 1; i <= 2000; ++i) {
            const std::string call = i % 2 == 0 ? pingCall(i) : initializeCall(i, i);
            if (send(flooder, call.data(), call.size(), MSG_NOSIGNAL) < 0) return;
        }
    });
    ASSERT_TRUE(clientServed(2, 200));
    const int during = threadsOf(daemon->pid());
    EXPECT_LE(during, before + kPoolThreads + kOwnThreads) << "before the flood: " << before;
    shutdown(flooder, SHUT_RDWR);
    sender.join();
    close(flooder);
    ASSERT_TRUE(clientServed(3, 20));
    stop(daemon.get());
}

// 1000 connections that say nothing cost the daemon no thread; a client is served beside them,
// and none is closed for its silence: each is answered when it speaks at last.
TEST_F(DaemonLimitsTest, IdleConnectionsCostNoThreadAndStayServed) {
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 1200) GTEST_SKIP() << "needs 1200 descriptors";
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    // The daemon gets room for the connections too.
    auto daemon = startDaemon({"/usr/bin/env", "prlimit", "--nofile=4096", "--"});
    ASSERT_TRUE(clientServed(1, 10));
    const int before = threadsOf(daemon->pid());

    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) idle.push_back(connectRaw());
    ASSERT_TRUE(clientServed(2, 50));
    EXPECT_LE(threadsOf(daemon->pid()), before + kPoolThreads + kOwnThreads)
            << "before the connections: " << before;
    for (size_t i = 0; i < idle.size(); ++i) {
        ASSERT_TRUE(kivraw::sendRecord(idle[i], pingCall(static_cast<uint32_t>(i + 1))));
    }
    for (size_t i = 0; i < idle.size(); ++i) {
        const kivraw::Message reply = kivraw::receive(idle[i], kBoundMs);
        EXPECT_EQ(reply.header.flags, host::kWireReply) << "idle connection " << i;
        EXPECT_EQ(reply.header.code, ::android::OK);
        close(idle[i]);
    }
    stop(daemon.get());
}

// A correct client that holds the service and makes its first call long after its hello (or
// only waits for callbacks) is served: nothing closes it meanwhile.
TEST_F(DaemonLimitsTest, AFirstCallSixSecondsAfterTheHelloIsServed) {
    auto daemon = startDaemon();
    const int fd = connectRaw();
    // Six seconds in which the daemon says nothing and does not close the connection.
    pollfd waiting{fd, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 6000), 0) << "the daemon closed or spoke to an idle client";
    ASSERT_TRUE(kivraw::sendRecord(fd, pingCall(1)));
    const kivraw::Message reply = kivraw::receive(fd, kBoundMs);
    EXPECT_EQ(reply.header.flags, host::kWireReply);
    EXPECT_EQ(reply.header.code, ::android::OK);
    close(fd);
    stop(daemon.get());
}

// A message left half-sent (a header announcing 1 MiB and one record) holds the daemon for no
// longer than its bound: the connection is closed, and the daemon serves on.
TEST_F(DaemonLimitsTest, AHalfSentMessageIsClosedAfterItsBound) {
    auto daemon = startDaemon();
    const int fd = connectRaw();
    const host::WireHeader header{1,
                                  0,
                                  host::kPingCode,
                                  host::kWireCall,
                                  static_cast<uint32_t>(host::kMaxTransactionBytes),
                                  0};
    ASSERT_TRUE(kivraw::sendRecord(
            fd, kivraw::frame(header, std::string(host::kRecordBytes - sizeof(header), 'x'))));
    EXPECT_TRUE(closedByPeer(fd)) << "a half-sent message held its connection open";
    close(fd);
    EXPECT_TRUE(daemon->waitForError("left a message unfinished")) << daemon->err();
    ASSERT_TRUE(clientServed(1, 5));
    stop(daemon.get());
}

// A client that leaves the service's callback unanswered and floods it with pings, reading
// nothing: the daemon stops reading it once what it holds for it reaches the bound (the
// client's socket fills) instead of queueing replies without end, and serves others meanwhile.
TEST_F(DaemonLimitsTest, AnUnansweredCallbackAndAFloodStayWithinTheBound) {
    auto daemon = startDaemon();
    ASSERT_TRUE(clientServed(1, 5));
    const int fd = connectRaw();
    ASSERT_TRUE(kivraw::sendRecord(fd, initializeCall(1, 1)));
    kivraw::Message m = kivraw::receiveSkipping(fd, kBoundMs, host::kWireRelease);
    ASSERT_EQ(m.header.flags, host::kWireReply);
    ASSERT_TRUE(kivraw::sendRecord(fd, startCall(2, 77, "unanswered")));
    // The reply to the start and the service's call of the callback, in either order.
    bool started = false;
    bool calledBack = false;
    while (!started || !calledBack) {
        m = kivraw::receiveSkipping(fd, kBoundMs, host::kWireRelease);
        ASSERT_NE(m.header.flags, kivraw::kNoMessage) << daemon->err();
        if (m.header.flags == host::kWireReply) started = true;
        if (m.header.flags == host::kWireCall && m.header.handle == 1) calledBack = true;
    }
    const long before = rssKiBOf(daemon->pid());
    const std::string ping = pingCall(3);
    bool full = false;
    const auto end = std::chrono::steady_clock::now() + kBound;
    for (int i = 0; i < 4000000 && std::chrono::steady_clock::now() < end; ++i) {
        if (send(fd, ping.data(), ping.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            if (errno == EAGAIN) {
                // The socket is full: give the daemon the chance to read more, if it would.
                pollfd room{fd, POLLOUT, 0};
                if (poll(&room, 1, 2000) == 0) {
                    full = true;
                    break;
                }
                continue;
            }
            FAIL() << strerror(errno);
        }
    }
    EXPECT_TRUE(full) << "the daemon read the flood without end";
    const long grown = rssKiBOf(daemon->pid()) - before;
    EXPECT_LT(grown, 16 * 1024) << "KiB the daemon grew by for one flooding client";
    ASSERT_TRUE(clientServed(2, 5));
    close(fd);
    ASSERT_TRUE(clientServed(3, 5));
    stop(daemon.get());
}

// 1000 clients that leave before their first call is served (some after an initialize that
// registers a callback, some right after the hello) leave nothing behind in the daemon: its
// descriptors come back to where they were.
TEST_F(DaemonLimitsTest, ClientsThatLeaveEarlyLeaveNoDescriptorBehind) {
    auto daemon = startDaemon();
    ASSERT_TRUE(clientServed(1, 10));
    const int before = fdsOf(daemon->pid());
    for (uint32_t i = 0; i < 1000; ++i) {
        const int fd = connectRaw();
        if (i % 2 == 0) {
            const std::string call = initializeCall(1, 1);
            send(fd, call.data(), call.size(), MSG_NOSIGNAL);
        }
        close(fd);
    }
    EXPECT_TRUE(eventually([&] { return fdsOf(daemon->pid()) <= before; }))
            << "before: " << before << ", now: " << fdsOf(daemon->pid());
    // The service keeps one registration per client process, and these connections are all of
    // this one: told of the deaths, it drops the callback it took last, so its last word on
    // the matter is a drop.
    EXPECT_TRUE(eventually([&] {
        const std::string log = daemon->err();
        const size_t dropped = log.rfind("its callback is dropped");
        return dropped != std::string::npos && dropped > log.rfind("callback registered");
    })) << daemon->err().substr(daemon->err().size() > 2000 ? daemon->err().size() - 2000 : 0);
    ASSERT_TRUE(clientServed(2, 10));
    stop(daemon.get());
}

// A daemon out of descriptors refuses a newcomer at once (its connection is closed before any
// hello) instead of leaving it in the backlog, neither spins nor floods its log (one report per
// interval at most), and serves again once descriptors are free.
TEST_F(DaemonLimitsTest, OutOfDescriptorsANewcomerIsRefusedAtOnceAndServedOnceFreed) {
#ifdef __SANITIZE_ADDRESS__
    // That build's UBSan probes memory for its vptr check through a pipe, which a process
    // without a free descriptor cannot make: it then takes every object it has not checked yet
    // for a bad one and ends the process.
    GTEST_SKIP() << "UBSan's vptr check needs free descriptors";
#endif
    auto daemon = startDaemon({"/usr/bin/env", "prlimit", "--nofile=48", "--"});
    const auto started = std::chrono::steady_clock::now();
    std::vector<int> kept;
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        const int fd = kivraw::connectTo(serviceSocket());
        ASSERT_GE(fd, 0) << strerror(errno);
        const kivraw::Message first = kivraw::receive(fd, kBoundMs);
        if (first.header.flags == host::kWireHello) {
            kept.push_back(fd);
            continue;
        }
        // No hello within the bound: closed at once, or left waiting (a failure).
        EXPECT_TRUE(closedByPeer(fd)) << "a newcomer was left waiting";
        refused = true;
        close(fd);
    }
    EXPECT_TRUE(refused) << "no newcomer was refused with " << kept.size() << " connections";
    ASSERT_TRUE(daemon->waitForError("a new client was refused")) << daemon->err();
    for (int fd : kept) close(fd);
    ASSERT_TRUE(clientServed(1, 10)) << daemon->err();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
    const std::string log = daemon->err();
    size_t reports = 0;
    for (size_t at = log.find("accept: "); at != std::string::npos;
         at = log.find("accept: ", at + 1)) {
        ++reports;
    }
    // One report per 10 s interval at most, and one more for the interval under way.
    EXPECT_LE(reports, static_cast<size_t>(seconds / 10 + 2)) << log;
    stop(daemon.get());
}

// A serving process raises its soft limit of descriptors to the hard one.
TEST_F(DaemonLimitsTest, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
    auto daemon = startDaemon({"/usr/bin/env", "prlimit", "--nofile=64:2048", "--"});
    EXPECT_EQ(softFileLimitOf(daemon->pid()), 2048);
    stop(daemon.get());
}

// A service that cannot start a thread refuses to register, and a library client that cannot
// start one fails its initialize, each with an error line; neither process aborts.
TEST(ThreadStartTest, FailingThreadStartsFailTheirCallerNotTheProcess) {
    ServiceRoot root;
    ChildProcess threadless({KIV_PEER_PATH, "serve-threadless"});
    EXPECT_TRUE(exitedWith(threadless.wait(), 0)) << threadless.out() << threadless.err();
    EXPECT_THAT(threadless.err(), HasSubstr("cannot start a thread"));

    ChildProcess daemon({KIV_DAEMON_PATH, "--root", root.path(), "--threads", "4"});
    ASSERT_TRUE(daemon.waitForLine("kivsyshald: ready")) << daemon.err();
    ChildProcess client({KIV_PEER_PATH, "threadless", root.path()});
    EXPECT_TRUE(exitedWith(client.wait(), 0)) << client.out() << client.err();
    EXPECT_THAT(client.err(), HasSubstr("cannot start a thread"));
    daemon.signal(SIGTERM);
    EXPECT_TRUE(exitedWith(daemon.wait(), 0)) << daemon.err();
}

// A service whose pool cannot grow past the threads it started with goes on serving every
// call on those, concurrent ones included, and says once a while why it does not grow.
TEST(ThreadStartTest, APoolThatCannotGrowServesOnTheThreadsItHas) {
    ChildProcess service({KIV_PEER_PATH, "serve-starved", "4"});
    ASSERT_TRUE(service.waitForLine("ready")) << service.err();
    sp<hal::V1_2::IKivsyshal> proxy = hal::V1_2::IKivsyshal::getService("kivsyshal");
    ASSERT_NE(proxy, nullptr);
    // Two calls held inside the service at once keep both of its threads busy: the one that takes
    // the second finds nobody left waiting and must try to grow the pool. Twenty such meetings
    // in a row each find the pool full.
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> meeting;
        for (int t = 0; t < 2; ++t) {
            meeting.emplace_back([&] {
                Zeroed<hal::V1_0::YurnFileAgentRequest> request;
                request->text1 = "meet:2";
                EXPECT_TRUE(proxy->kivfagent_start_download_sys_hal(*request).isOk());
            });
        }
        for (std::thread& caller : meeting) caller.join();
    }
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                Zeroed<hal::V1_0::YurnFileAgentRequest> request;
                request->transactionId = static_cast<uint32_t>(t * 100 + i);
                Return<int32_t> echoed = proxy->kivfagent_start_download_sys_hal(*request);
                if (echoed.isOk() && static_cast<int32_t>(echoed) == t * 100 + i) ++answered;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(answered.load(), 400);
    EXPECT_TRUE(proxy->ping().isOk());
    EXPECT_TRUE(service.waitForError("cannot start a thread")) << service.err();
    // A failed start is tried again only after a rest of a second, however many calls find the
    // pool busy meanwhile: a try for each whole second the calls took, and two more at most.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
    service.signal(SIGKILL);
    service.wait();  // all of its error output read
    const std::string err = service.err();
    const std::string line = "cannot start a thread for an incoming call";
    long tries = 0;
    for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++tries;
    EXPECT_LE(tries, seconds + 2) << "a failed thread start was tried again at once, " << tries
                                  << " times in " << seconds << " s";
}

// A service that floods a client with results nobody asked for, from 16 threads at once: the
// client serves them on at most its 4 runtime threads, its thread count stays put, and its
// own calls still go through.
TEST(CallbackFloodTest, FloodedClientServesOnItsPoolOnly) {
    ChildProcess service({KIV_PEER_PATH, "serve", "4"});
    ASSERT_TRUE(service.waitForLine("ready")) << service.err();
    sp<hal::V1_2::IKivsyshal> proxy = hal::V1_2::IKivsyshal::getService("kivsyshal");
    ASSERT_NE(proxy, nullptr);

    struct Counting : hal::V1_2::IKivsyshalCallback {
        Return<void> fagentCb(const hal::V1_0::YurnFileAgentResults&) override {
            return ::android::hardware::Void();
        }
        Return<void> fagentCb_V1_1(const hal::V1_1::YurnFileAgentResults_V1_1&) override {
            std::lock_guard<std::mutex> guard(lock);
            threads.insert(std::this_thread::get_id());
            ++calls;
            changed.notify_all();
            return ::android::hardware::Void();
        }
        std::mutex lock;
        std::condition_variable changed;
        std::set<std::thread::id> threads;
        int calls = 0;
    };
    sp<Counting> callback = new Counting();
    Zeroed<hal::V1_0::YurnFileAgentInit> init;
    ASSERT_TRUE(proxy->kivfagent_initialize_sys_hal(*init, callback).isOk());
    const int before = threadsOf(getpid());

    constexpr int kResults = 20000;
    Zeroed<hal::V1_0::YurnFileAgentRequest> flood;
    flood->text1 = "flood:" + std::to_string(kResults);
    ASSERT_TRUE(proxy->kivfagent_start_download_sys_hal(*flood).isOk());
    std::atomic<bool> done{false};
    // Pings meanwhile: this thread reads for its replies and queues the results it reads for
    // the pool, which must give back what they held once served.
    // Detached, and awaited with a bound: a ping that never comes back is a failure, not a hang.
    auto pinged = std::make_shared<std::promise<void>>();
    std::future<void> pingerDone = pinged->get_future();
    auto stopPinging = std::make_shared<std::atomic<bool>>(false);
    std::thread([proxy, pinged, stopPinging] {
        while (!stopPinging->load()) {
            if (!proxy->ping().isOk()) break;
        }
        pinged->set_value();
    }).detach();
    std::atomic<int> most{before};
    std::thread sampler([&] {
        while (!done.load()) {
            most.store(std::max(most.load(), threadsOf(getpid())));
            std::this_thread::sleep_for(2ms);
        }
    });
    {
        std::unique_lock<std::mutex> lock(callback->lock);
        EXPECT_TRUE(callback->changed.wait_for(lock, kBound,
                                               [&] { return callback->calls >= kResults; }));
        EXPECT_LE(callback->threads.size(), static_cast<size_t>(kPoolThreads));
    }
    done.store(true);
    sampler.join();
    stopPinging->store(true);
    ASSERT_EQ(pingerDone.wait_for(kBound), std::future_status::ready)
            << "a ping during the flood never came back";
    // The sampler and the pinger are the threads more.
    EXPECT_LE(most.load(), before + 2 + kPoolThreads + kOwnThreads);
    // On a thread of its own, left behind if it hangs, so that the bound turns a hang into a
    // failure.
    auto answer = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> echoed = answer->get_future();
    std::thread([proxy, answer] {
        Zeroed<hal::V1_0::YurnFileAgentRequest> echo;
        echo->transactionId = 77;
        Return<int32_t> reply = proxy->kivfagent_start_download_sys_hal(*echo);
        answer->set_value(reply.isOk() ? static_cast<int32_t>(reply) : -1);
    }).detach();
    ASSERT_EQ(echoed.wait_for(kBound), std::future_status::ready)
            << "the connection is not read any more after the flood";
    EXPECT_EQ(echoed.get(), 77);
}

}  // namespace
}  // namespace kivtest
