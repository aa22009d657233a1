// The daemon under many clients and hostile ones, each a real process: its threads do not grow
// with its clients; a client at its share is refused alone; a client whose callback does not
// return within the bound is dropped and delays nobody; a daemon killed in the middle of a
// download leaves no incomplete file under the destination's name, and its next start removes
// the partial file. No pass condition depends on time: every wait is bounded only to turn a
// hang into a failure.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "daemon_fixture.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Each light client is a sanitized process of its own: fewer of them.
constexpr int kManyClients = 100;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kManyClients = 100;
#else
constexpr int kManyClients = 1000;
#endif
#else
constexpr int kManyClients = 1000;
#endif

std::unique_ptr<ChildProcess> startClient(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KIV_CLIENT_PEER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv);
}

// A field of /proc/PID/status ("Threads:", "VmRSS:"), as a number.
long statusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return atol(line.c_str() + field.size());
    }
    return -1;
}

void stopDaemon(ChildProcess* daemon) {
    daemon->signal(SIGTERM);
    EXPECT_TRUE(exitedWith(daemon->wait(), 0)) << daemon->err();
    EXPECT_FALSE(hasSanitizerReport(daemon->err())) << daemon->err();
}

off_t sizeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class ClientLoadTest : public ::testing::Test {
  protected:
    DaemonRoot mRoot;
};

// Many registered clients (each a process of its own, its library initialized): the daemon's
// threads stay within what its options allow, served calls and transfers (--threads each), the
// delivery pool at its most (2 x --delivery-threads) and three of its own (the signal thread,
// the pool's watch and the transport's); a further client is served in full meanwhile.
TEST_F(ClientLoadTest, ManyRegisteredClientsKeepTheThreadsWithinTheBound) {
    constexpr int kThreads = 4;
    constexpr int kDelivery = 4;
    constexpr long kBound = 2 * kThreads + 2 * kDelivery + 3;
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 4 * kManyClients) GTEST_SKIP() << "needs descriptors for the clients";
    ChildProcess daemon({"/usr/bin/env", "prlimit", "--nofile=" + std::to_string(4 * kManyClients),
                         "--", KIV_DAEMON_PATH, "--root", mRoot.path(), "--threads",
                         std::to_string(kThreads), "--delivery-threads",
                         std::to_string(kDelivery)});
    ASSERT_TRUE(daemon.waitForLine("kivsyshald: ready")) << daemon.err();

    auto many = startClient({"many", std::to_string(kManyClients)});
    ASSERT_TRUE(many->waitForLine("registered " + std::to_string(kManyClients), 300s))
            << many->out() << many->err().substr(0, 4000);
    // Each of them reached the daemon with its callback.
    const std::string log = daemon.err();
    size_t registrations = 0;
    for (size_t at = log.find("callback registered"); at != std::string::npos;
         at = log.find("callback registered", at + 1)) {
        ++registrations;
    }
    EXPECT_GE(registrations, static_cast<size_t>(kManyClients));
    const long threads = statusField(daemon.pid(), "Threads:");
    EXPECT_LE(threads, kBound) << "with " << kManyClients << " clients";
    auto other = startClient({"transfers", mRoot.path(), "beside", "50"});
    EXPECT_TRUE(exitedWith(other->wait(), 0)) << other->out() << other->err();
    const long during = statusField(daemon.pid(), "Threads:");
    EXPECT_LE(during, kBound) << "while a client is served beside them";
    RecordProperty("clients", kManyClients);
    RecordProperty("daemon_threads", static_cast<int>(during));
    RecordProperty("daemon_rss_kib", static_cast<int>(statusField(daemon.pid(), "VmRSS:")));
    printf("%d clients: daemon threads %ld (bound %ld), RSS %ld KiB\n", kManyClients, during,
           kBound, statusField(daemon.pid(), "VmRSS:"));

    many->signal(SIGUSR1);
    EXPECT_TRUE(exitedWith(many->wait(300s), 0)) << many->err().substr(0, 4000);
    stopDaemon(&daemon);
}

// A client that has its full share of transfers accepted and not yet reported (its callback
// holds the first result) is answered 503 after exactly its share, and only it: another
// client's downloads are served meanwhile. Released, it gets all of its results.
TEST_F(ClientLoadTest, ClientAtItsShareIsRefusedAloneAndOthersAreServed) {
    auto daemon = startDaemon(mRoot.path(),
                              {"--threads", "2", "--share", "4", "--delivery-bound", "3600000"});
    auto hog = startClient({"fill", mRoot.path(), "hog"});
    ASSERT_TRUE(hog->waitForLine("full after 4")) << hog->out() << hog->err();
    auto other = startClient({"transfers", mRoot.path(), "other", "3"});
    EXPECT_TRUE(exitedWith(other->wait(), 0)) << other->out() << other->err();
    hog->signal(SIGUSR1);
    EXPECT_TRUE(exitedWith(hog->wait(), 0)) << hog->out() << hog->err();
    stopDaemon(daemon.get());
}

// A client whose callback does not return within --delivery-bound (blocked in it, or its
// process stopped) is dropped as dead, and with a single delivery thread, held by it, another
// client still gets all of its results: a fresh thread takes the held one's place.
TEST_F(ClientLoadTest, ClientPastTheDeliveryBoundIsDroppedAndDelaysNobody) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "callback blocked");
        const std::string held = stop ? "stopped" : "blocked";
        auto daemon = startDaemon(mRoot.path(), {"--threads", "2", "--delivery-threads", "1",
                                                 "--delivery-bound", "200"});
        auto slow = startClient({"block", mRoot.path(), held, "8"});
        ASSERT_TRUE(slow->waitForLine("delivering")) << slow->err();
        if (stop) slow->signal(SIGSTOP);
        EXPECT_TRUE(daemon->waitForError("callback did not return within 200 ms")) << daemon->err();
        EXPECT_TRUE(daemon->waitForError("its callback is dropped")) << daemon->err();

        auto other = startClient({"transfers", mRoot.path(), held + "-other", "100"});
        EXPECT_TRUE(exitedWith(other->wait(), 0)) << other->out() << other->err();

        slow->signal(SIGKILL);
        slow->wait();
        stopDaemon(daemon.get());
    }
}

// kill -9 of the daemon at points of a large download (after a random number of its chunks are
// written, and once after it completed): the destination's name holds the complete file or
// nothing, and the next start removes the partial file; the name can then be downloaded to.
TEST_F(ClientLoadTest, KilledDaemonLeavesNoPartialFileUnderTheDestinationsName) {
    constexpr off_t kSize = 4 * 1024 * 1024;
    constexpr off_t kChunk = 16 * 1024;
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 6; ++round) {
        // The last round kills it only once the download is complete.
        const bool afterCompletion = round == 5;
        const off_t killAt = kChunk * std::uniform_int_distribution<off_t>(1, 200)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " +
                     (afterCompletion ? std::string("completion") : std::to_string(killAt)));
        const std::string destination = "out/big-" + std::to_string(round);
        auto daemon = startDaemon(mRoot.path(), {"--threads", "1", "--chunk-delay", "1"});
        setenv("KIVFAGENT_WAIT", "3600", 1);
        ChildProcess tool({KIV_TOOL_PATH, "download", "big.bin", destination});
        const auto bound = std::chrono::steady_clock::now() + 120s;
        bool reached = false;
        while (!reached && std::chrono::steady_clock::now() < bound) {
            if (afterCompletion) {
                reached = sizeOf(mRoot.path() + "/" + destination) >= 0;
            } else {
                for (const std::string& name : mRoot.outNames()) {
                    if (name.rfind(kPartialPrefix, 0) == 0 &&
                        sizeOf(mRoot.path() + "/out/" + name) >= killAt) {
                        reached = true;
                    }
                }
                // A download that completed first is a kill after completion.
                reached = reached || sizeOf(mRoot.path() + "/" + destination) >= 0;
            }
            if (!reached) std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(reached) << daemon->err();
        daemon->signal(SIGKILL);
        daemon->wait();
        tool.wait();
        unsetenv("KIVFAGENT_WAIT");

        const off_t left = sizeOf(mRoot.path() + "/" + destination);
        EXPECT_TRUE(left == -1 || left == kSize) << destination << " holds " << left << " bytes";
        if (afterCompletion) {
            EXPECT_EQ(left, kSize);
        }

        auto next = startDaemon(mRoot.path(), {"--threads", "1", "--chunk-delay", "0"});
        EXPECT_EQ(mRoot.partialsInOut(), 0u) << "partial files left after the next start";
        if (left == -1) {
            ChildProcess again({KIV_TOOL_PATH, "download", "big.bin", destination});
            EXPECT_TRUE(exitedWith(again.wait(), 0)) << again.out() << again.err();
            EXPECT_EQ(sizeOf(mRoot.path() + "/" + destination), kSize);
        }
        stopDaemon(next.get());
    }
}

}  // namespace
}  // namespace kivtest
