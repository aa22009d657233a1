// The daemon keeps its clients apart: a client that is slow to take its results, stopped or
// gone delays only its own results; a client that is gone has its transfers stopped, without a
// file left behind; a client cannot cancel another's download; each stopping signal shuts the
// daemon down cleanly. Every test runs the daemon and its clients as real processes. No pass
// condition depends on time: where a transfer has to stay under way, the daemon pauses between
// chunks far longer than any test, and every wait is bounded only to turn a hang into a failure.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "daemon_fixture.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<ChildProcess> startClient(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KIV_CLIENT_PEER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv);
}

void stopDaemon(ChildProcess* daemon) {
    daemon->signal(SIGTERM);
    EXPECT_TRUE(exitedWith(daemon->wait(), 0)) << daemon->err();
    EXPECT_FALSE(hasSanitizerReport(daemon->err())) << daemon->err();
}

class ClientIsolationTest : public ::testing::Test {
  protected:
    DaemonRoot mRoot;
};

// While one client's callback holds its first result, and while a client is stopped with its
// results on the way, another client gets every one of its results; the held client then gets
// all of its own. Two workers only, fewer than the held client has results.
TEST_F(ClientIsolationTest, HeldOrStoppedClientDelaysOnlyItsOwnResults) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "callback blocked");
        const std::string held = stop ? "stopped" : "blocked";
        // The held client is not dropped for it here: the bound is far longer than the test.
        auto daemon = startDaemon(mRoot.path(), {"--threads", "2", "--delivery-bound", "3600000"});
        auto slow = startClient({"block", mRoot.path(), held, "8"});
        ASSERT_TRUE(slow->waitForLine("delivering")) << slow->err();
        if (stop) slow->signal(SIGSTOP);

        auto other = startClient({"transfers", mRoot.path(), held + "-other", "100"});
        const int otherStatus = other->wait();
        EXPECT_TRUE(exitedWith(otherStatus, 0)) << other->out() << other->err();

        if (stop) slow->signal(SIGCONT);
        slow->signal(SIGUSR1);
        const int slowStatus = slow->wait();
        EXPECT_TRUE(exitedWith(slowStatus, 0)) << slow->out() << slow->err();
        stopDaemon(daemon.get());
    }
}

// The daemon's end does not wait for a client that does not answer: with a client stopped in
// the middle of a delivery, SIGTERM still removes the sockets and exits 0.
TEST_F(ClientIsolationTest, StoppedClientDoesNotHoldUpTheShutdown) {
    auto daemon = startDaemon(mRoot.path(), {"--threads", "2"});
    auto stopped = startClient({"block", mRoot.path(), "held", "8"});
    ASSERT_TRUE(stopped->waitForLine("delivering")) << stopped->err();
    stopped->signal(SIGSTOP);
    daemon->signal(SIGTERM);
    EXPECT_TRUE(exitedWith(daemon->wait(), 0)) << daemon->err();
    for (const std::string& socket : daemonSockets()) {
        struct stat st;
        EXPECT_NE(lstat(socket.c_str(), &st), 0) << socket << " left behind";
    }
    stopped->signal(SIGKILL);
    stopped->wait();
}

// Clients killed with downloads queued and running: the daemon drops them, stops their
// transfers and removes the partial file; the next client's download, queued behind all of
// theirs on the one worker, completes, and nothing of theirs is left.
TEST_F(ClientIsolationTest, KilledClientsTransfersAreDroppedWithoutFiles) {
    auto daemon = startDaemon(mRoot.path(), {"--threads", "1", "--chunk-delay", kHeldChunkDelay});
    std::vector<std::unique_ptr<ChildProcess>> killed;
    for (int i = 0; i < 4; ++i) {
        killed.push_back(startClient({"queue", mRoot.path(), "q" + std::to_string(i), "3"}));
        ASSERT_TRUE(killed.back()->waitForLine("queued")) << killed.back()->err();
    }
    ASSERT_TRUE(mRoot.waitForPartials(1)) << "the first download is under way";
    for (auto& client : killed) {
        client->signal(SIGKILL);
        client->wait();
    }

    auto next = startClient({"transfers", mRoot.path(), "next", "1"});
    EXPECT_TRUE(exitedWith(next->wait(), 0)) << next->out() << next->err();
    EXPECT_EQ(mRoot.outNames(), std::set<std::string>{"next-1"});
    EXPECT_TRUE(daemon->waitForError("1 running transfers stopped")) << daemon->err();
    stopDaemon(daemon.get());
}

// A cancel names a download of the calling client only: another client's cancel of the same
// transaction id is answered 404 (the tester tool exits 1 at once), and the download that it
// named, queued behind a held one, completes.
TEST_F(ClientIsolationTest, CancelOfAnotherClientsIdIsNotFound) {
    auto daemon = startDaemon(mRoot.path(), {"--threads", "1", "--chunk-delay", kHeldChunkDelay});
    // Waited for only if the tool wrongly waits for a result: the test's bound ends it first.
    setenv("KIVFAGENT_WAIT", "3600", 1);
    auto owner = startClient({"cancel-own", mRoot.path()});
    ASSERT_TRUE(owner->waitForLine("queued")) << owner->err();
    for (const char* id : {"7", "1"}) {
        SCOPED_TRACE(id);
        ChildProcess stranger({KIV_TOOL_PATH, "cancel", id});
        EXPECT_TRUE(exitedWith(stranger.wait(), 1)) << stranger.out() << stranger.err();
        EXPECT_NE(stranger.out().find("cancel: 404\n"), std::string::npos) << stranger.out();
    }
    owner->signal(SIGUSR1);
    EXPECT_TRUE(exitedWith(owner->wait(), 0)) << owner->out() << owner->err();
    EXPECT_EQ(mRoot.outNames(), std::set<std::string>{"seven"});
    stopDaemon(daemon.get());
}

// A process that reuses the pid of a client that has ended while a child of that client keeps
// its socket open is a client of its own: its cancel of the first client's download is not
// found, it gets its own result and no other, and the first client's download goes on. The
// pid is reused deterministically in a pid namespace (ns_last_pid) in which the daemon runs
// too, so that it sees the same pids.
TEST_F(ClientIsolationTest, NewcomerWithAKeptClientsPidIsItsOwnClient) {
    ChildProcess run({KIV_CLIENT_PEER_PATH, "pid-reuse", KIV_DAEMON_PATH, mRoot.path()});
    const int status = run.wait();
    if (exitedWith(status, 77)) GTEST_SKIP() << "no pid namespace here: " << run.err();
    EXPECT_TRUE(exitedWith(status, 0)) << run.out() << run.err();
    EXPECT_FALSE(hasSanitizerReport(run.err())) << run.err();
}

// SIGTERM, SIGINT and SIGHUP each shut the daemon down with status 0: its sockets are removed,
// and its running downloads stopped with their partial files removed, as are queued ones.
TEST_F(ClientIsolationTest, EachStoppingSignalRemovesSocketsAndPartialFiles) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string name = "s" + std::to_string(signal);
        auto daemon =
                startDaemon(mRoot.path(), {"--threads", "2", "--chunk-delay", kHeldChunkDelay});
        for (const std::string& socket : daemonSockets()) {
            struct stat st;
            EXPECT_EQ(lstat(socket.c_str(), &st), 0) << socket;
        }
        auto client = startClient({"queue", mRoot.path(), name, "3"});
        ASSERT_TRUE(client->waitForLine("queued")) << client->err();
        // Both under way, each under a partial name.
        ASSERT_TRUE(mRoot.waitForPartials(2));

        daemon->signal(signal);
        EXPECT_TRUE(exitedWith(daemon->wait(), 0)) << daemon->err();
        EXPECT_FALSE(hasSanitizerReport(daemon->err())) << daemon->err();
        for (const std::string& socket : daemonSockets()) {
            struct stat st;
            EXPECT_NE(lstat(socket.c_str(), &st), 0) << socket << " left behind";
        }
        EXPECT_TRUE(mRoot.outNames().empty());
        // The service's end ends its client, as on a device.
        EXPECT_TRUE(exitedWith(client->wait(), 1)) << client->err();
    }
}

}  // namespace
}  // namespace kivtest
