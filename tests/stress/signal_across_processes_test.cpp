// SIGTERM to a library client whose calls of the daemon are in flight, landing anywhere: on any
// thread the system picks, on two calling threads at once, on the thread inside the proxy's send
// of a call, on the runtime thread that reads the connection, or on an idle client. The handler's
// withdrawal must not disturb the interrupted call: no hang, every call keeps its own answer, the
// service sees the withdrawal, and a second signal ends the client with status 1. Each run is a
// fresh client process (signal_client); the runs are bounded in number, and every wait is bounded
// only against a hang.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"

namespace kivtest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The daemon's line for a withdrawal, and the library's lines in the client.
constexpr char kWithdrawn[] = "callback withdrawn";
constexpr char kHandledLine[] = "signal_handler(): signo[15] handler";
// A withdrawal not finished in time: the signal that is passed on waits the whole bound (1 s),
// the one that ends the process what is left of it after the lock (half).
constexpr char kNotFinishedFirst[] = "signal_handler(): withdrawal not finished within 1000 ms";
constexpr char kNotFinishedSecond[] = "signal_handler(): withdrawal not finished within 500 ms";

class DaemonRoot {
  public:
    DaemonRoot() {
        char pattern[] = "/tmp/kiv-signal-root-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        mPath = pattern;
    }
    ~DaemonRoot() { rmdir(mPath.c_str()); }
    const std::string& path() const { return mPath; }

  private:
    std::string mPath;
};

struct SignalRun {
    const char* name;
    const char* target;  // see signal_client.cpp
    int signals;
    int gapUs;  // 0: the second signal only after the first was handled
    int runs;
};

void PrintTo(const SignalRun& row, std::ostream* os) { *os << row.name; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

::testing::Matcher<const std::string&> noFault() {
    return ::testing::AllOf(Not(HasSubstr("wrong answer")), Not(HasSubstr("Sanitizer")),
                            Not(HasSubstr("runtime error")));
}

class SignalAcrossProcessesTest : public ::testing::TestWithParam<SignalRun> {
  protected:
    void SetUp() override {
        mDaemon = std::make_unique<ChildProcess>(std::vector<std::string>{
                KIV_DAEMON_PATH, "--root", mRoot.path(), "--threads", "4"});
        ASSERT_TRUE(mDaemon->waitForLine("kivsyshald: ready")) << mDaemon->err();
    }
    void TearDown() override {
        mDaemon->signal(SIGTERM);
        EXPECT_TRUE(exitedWith(mDaemon->wait(), 0)) << mDaemon->err().substr(0, 4000);
    }

    DaemonRoot mRoot;
    std::unique_ptr<ChildProcess> mDaemon;
};

// Each run: the client ends as it should (0 after one signal, 1 after two), wrote no wrong
// answer and logged the first signal once. Every withdrawal that the client's handler saw
// answered was received by the daemon; one that did not finish within the handler's bound may
// still reach it later, and none ever arrives twice.
TEST_P(SignalAcrossProcessesTest, NoHangEveryCallKeepsItsAnswerSecondSignalEndsWithOne) {
    const SignalRun& row = GetParam();
    const int expectedStatus = row.signals == 2 ? 1 : 0;
    size_t answered = 0;
    size_t sent = 0;
    for (int run = 0; run < row.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ChildProcess client({KIV_SIGNAL_CLIENT_PATH, row.target, std::to_string(row.signals),
                             std::to_string(row.gapUs)});
        const int status = client.wait(120s);
        const std::string err = client.err();
        const std::string tail = err.substr(err.size() > 8000 ? err.size() - 8000 : 0);
        ASSERT_TRUE(exitedWith(status, expectedStatus)) << "status " << status << "\n" << tail;
        EXPECT_THAT(err, noFault());
        if (row.signals == 1) {
            EXPECT_THAT(err, HasSubstr("calls kept their answers")) << tail;
        }
        const size_t handledLines = occurrences(err, kHandledLine);
        if (row.gapUs == 0) {
            EXPECT_EQ(1u, handledLines) << tail;
        } else {
            EXPECT_GE(1u, handledLines) << tail;
        }
        // The handler of the first signal wrote its line after its withdrawal finished or the
        // bound passed; when the second signal ended the process first, its outcome is unknown.
        // The second's handler always knows before it ends the process.
        if (handledLines == 1 && occurrences(err, kNotFinishedFirst) == 0) ++answered;
        if (row.signals == 2 && occurrences(err, kNotFinishedSecond) == 0) ++answered;
        sent += static_cast<size_t>(row.signals);
    }
    bool seen = false;
    for (int wait = 0; wait < 300 && !seen; ++wait) {
        seen = occurrences(mDaemon->err(), kWithdrawn) >= answered;
        if (!seen) usleep(100 * 1000);
    }
    const size_t received = occurrences(mDaemon->err(), kWithdrawn);
    EXPECT_LE(answered, received);
    EXPECT_GE(sent, received);
}

INSTANTIATE_TEST_SUITE_P(Targets, SignalAcrossProcessesTest,
                         ::testing::Values(SignalRun{"AnyThreadOnce", "process", 1, 0, 30},
                                           SignalRun{"AnyThreadTwice", "process", 2, 0, 30},
                                           SignalRun{"TwoCallersAtOnce", "callers", 2, 300, 30},
                                           SignalRun{"SenderOnce", "sender", 1, 0, 8},
                                           SignalRun{"SenderTwice", "sender", 2, 0, 8},
                                           SignalRun{"ReaderOnce", "reader", 1, 0, 8},
                                           SignalRun{"ReaderTwice", "reader", 2, 0, 8},
                                           SignalRun{"IdleOnce", "idle", 1, 0, 10},
                                           SignalRun{"IdleTwice", "idle", 2, 0, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kivtest
