// The first connect to a service in another process, raced by transfers on another thread: a
// transfer either finds no connection or uses the whole proxy that the connect step made, which
// it publishes only once made. The caller calls until the connect step has returned and once
// more, so at least one of its calls uses the proxy with no other order between the two threads
// than the publication's; ThreadSanitizer checks that order.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "bounded_wait.h"
#include "child_process.h"
#include "kiv_file_agent.h"

namespace kivtest {
namespace {

class FirstConnectTest : public AgentTest {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        char pattern[] = "/tmp/kiv-connect-root-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mRoot = pattern;
        mDaemon = std::make_unique<ChildProcess>(
                std::vector<std::string>{KIV_DAEMON_PATH, "--root", mRoot, "--threads", "2"});
        ASSERT_TRUE(mDaemon->waitForLine("kivsyshald: ready")) << mDaemon->err();
    }
    void TearDown() override {
        resetAgent();
        if (mDaemon != nullptr) {
            mDaemon->signal(SIGTERM);
            EXPECT_TRUE(exitedWith(mDaemon->wait(), 0)) << mDaemon->err().substr(0, 4000);
        }
        if (!mRoot.empty()) rmdir(mRoot.c_str());
        AgentTest::TearDown();
    }

    std::string mRoot;
    std::unique_ptr<ChildProcess> mDaemon;
};

TEST_F(FirstConnectTest, TransferRacingTheFirstConnectUsesTheWholeProxy) {
    const kivfagent_init_params params{0, "first connect", ResultRecorder::callbackFor(0)};
    // Cancels of a download that never started: the daemon answers each without a result.
    kivfagent_transfer_params transfer = {};
    transfer.text1 = "none";
    transfer.text2 = "none";
    transfer.transactionId = 77;
    std::atomic<bool> connected{false};
    int unconnected = 0;
    int answered = 0;
    std::thread caller([&] {
        for (bool last = false; !last;) {
            last = connected.load(std::memory_order_relaxed);  // no order of its own
            ++(kivfagent_cancel_download(&transfer) == KIVFAGENT_FAILURE ? unconnected : answered);
        }
    });
    EXPECT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&params));
    connected.store(true, std::memory_order_relaxed);
    {
        HangWatch watch("a transfer caller racing the first connect");
        caller.join();
    }
    EXPECT_LE(1, answered) << unconnected << " calls found no connection";
}

}  // namespace
}  // namespace kivtest
