// kivfagent, the tester's command-line client, run as a program: its exit status says what
// happened (0 a result with errorCode 0 came for an accepted request, or the cancellation that a
// cancel of its own asked for; 1 a refusal, a failed result or no result; 2 a usage error), and
// a refusal ends it at once instead of after the wait for results.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "daemon_fixture.h"
#include "tool_run.h"

namespace kivtest {
namespace {

ToolRun runKivfagent(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KIV_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class KivfagentToolTest : public ::testing::Test {
  protected:
    // A refusal that waited for results would outlast the bound of ChildProcess::wait, so
    // waiting this long shows as a failure.
    void SetUp() override { setenv("KIVFAGENT_WAIT", "3600", 1); }
    void TearDown() override { unsetenv("KIVFAGENT_WAIT"); }

    DaemonRoot mRoot;
};

// Wrong commands, argument counts and transaction ids (out of 0..2^32-1, signed, blank,
// not decimal) exit 2 before the library is initialized; --help exits 0.
TEST_F(KivfagentToolTest, UsageErrorsExitTwoBeforeAnythingIsSent) {
    const std::vector<std::vector<std::string>> kUsageErrors = {
            {},
            {"fetch", "a", "b"},
            {"download"},
            {"download", "a"},
            {"download", "a", "b", "1", "2"},
            {"download", "a", "b", "4294967296"},
            {"download", "a", "b", "18446744073709551617"},
            {"download", "a", "b", "-1"},
            {"download", "a", "b", "-4294967295"},
            {"download", "a", "b", "+1"},
            {"download", "a", "b", " 1"},
            {"download", "a", "b", ""},
            {"download", "a", "b", "0x10"},
            {"download", "a", "b", "1.5"},
            {"cancel"},
            {"cancel", "4294967296"},
            {"cancel", "one"},
            {"cancel", "1", "2"},
            {"upload", "file"},
            {"upload", "file", "dst", "--cancel-after", "1"},
            {"cancel", "1", "--cancel-after", "1"},
            {"download", "a", "b", "--cancel-after"},
            {"download", "a", "b", "--cancel-after", ""},
            {"download", "a", "b", "--cancel-after", "-1"},
            {"download", "a", "b", "--cancel-after", "1s"},
            {"download", "a", "b", "--cancel-after=86400001"},
            {"download", "a", "b", "--cancel-after", "1", "--cancel-after", "2"},
            {"download", "a", "b", "1", "2", "--cancel-after", "1"},
    };
    for (const auto& args : kUsageErrors) {
        std::string shown;
        for (const std::string& arg : args) shown += " '" + arg + "'";
        SCOPED_TRACE(shown);
        const ToolRun run = runKivfagent(args);
        EXPECT_TRUE(exitedWith(run.status, 2)) << run.status;
        EXPECT_FALSE(has(run.out, "initialize:")) << run.out;
        EXPECT_TRUE(has(run.err, "usage: kivfagent") || has(run.err, "ID must be")) << run.err;
    }
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"cancel", "-h"}}) {
        const ToolRun run = runKivfagent(args);
        EXPECT_TRUE(exitedWith(run.status, 0)) << run.status;
        EXPECT_TRUE(has(run.out, "usage: kivfagent")) << run.out;
    }
}

// Against the daemon: an accepted request whose result comes with errorCode 0 exits 0 (the
// largest id travels unchanged); a result with another errorCode exits 1; a download cancelled
// by the tool's own --cancel-after exits 0 with its 499; a refused request or a refused
// initialization exits 1 at once; an accepted one whose result does not come within
// KIVFAGENT_WAIT exits 1, says its transfer is dropped, and its transfer is stopped when the
// tool has gone.
TEST_F(KivfagentToolTest, ExitStatusFollowsTheAnswerAndTheResult) {
    // One worker: a transfer started after another has ended, dropped or not, shows that one
    // has gone.
    auto daemon = startDaemon(mRoot.path(), {"--threads", "1", "--chunk-delay", kHeldChunkDelay});

    ToolRun run = runKivfagent({"download", "src.txt", "out/largest", "4294967295"});
    EXPECT_TRUE(exitedWith(run.status, 0)) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "download: 0\n")) << run.out;
    EXPECT_TRUE(has(run.out, "transactionId  4294967295\n")) << run.out;
    EXPECT_TRUE(mRoot.exists("out/largest"));

    run = runKivfagent({"upload", mRoot.path() + "/src.txt", "out/uploaded"});
    EXPECT_TRUE(exitedWith(run.status, 0)) << run.out << run.err;
    EXPECT_TRUE(mRoot.exists("out/uploaded"));

    struct Refusal {
        std::vector<std::string> args;
        const char* answer;
    };
    for (const Refusal& r :
         {Refusal{{"download", "../escape", "out/x", "3"}, "download: 403\n"},
          Refusal{{"download", "src.txt", ""}, "download: 400\n"},
          Refusal{{"cancel", "3"}, "cancel: 404\n"},
          Refusal{{"upload", mRoot.path() + "/src.txt", "/abs"}, "upload: 403\n"}}) {
        SCOPED_TRACE(r.answer);
        run = runKivfagent(r.args);
        EXPECT_TRUE(exitedWith(run.status, 1)) << run.out << run.err;
        EXPECT_TRUE(has(run.out, r.answer)) << run.out;
        EXPECT_FALSE(has(run.out, "result 1:")) << run.out;
    }
    run = runKivfagent({"upload", mRoot.path() + "/missing", "out/never"});
    EXPECT_TRUE(exitedWith(run.status, 1)) << run.out << run.err;
    EXPECT_TRUE(has(run.err, "cannot open")) << run.err;

    // A result that reports a failure: exit 1 once it came (the wait would outlast the bound).
    for (const auto& failed : std::vector<std::pair<std::vector<std::string>, const char*>>{
                 {{"download", "missing.bin", "out/none", "5"}, "errorCode      404\n"},
                 {{"download", "src.txt", "out/largest", "6"}, "errorCode      409\n"},
                 {{"upload", mRoot.path() + "/src.txt", "out/largest"}, "errorCode      409\n"},
                 {{"download", "src.txt", "missing/dir", "7"}, "errorCode      404\n"}}) {
        SCOPED_TRACE(failed.second);
        run = runKivfagent(failed.first);
        EXPECT_TRUE(exitedWith(run.status, 1)) << run.out << run.err;
        EXPECT_TRUE(has(run.out, failed.second)) << run.out;
    }

    // A cancel of its own: the held download is cancelled in the same client, and the
    // cancellation it asked for is a success.
    run = runKivfagent({"download", "big.bin", "out/cancelled", "8", "--cancel-after", "0"});
    EXPECT_TRUE(exitedWith(run.status, 0)) << run.out << run.err;
    // The cancelled download's result may come before the cancel's own answer is printed.
    EXPECT_TRUE(has(run.out, "\ndownload: 0\n")) << run.out;
    EXPECT_TRUE(has(run.out, "\ncancel: 0\n")) << run.out;
    EXPECT_LT(run.out.find("\ndownload: 0\n"), run.out.find("\ncancel: 0\n")) << run.out;
    EXPECT_TRUE(has(run.out, "errorCode      499\n")) << run.out;
    EXPECT_FALSE(mRoot.exists("out/cancelled"));

    setenv("KIVFAGENT_WAIT", "1", 1);
    run = runKivfagent({"download", "big.bin", "out/held"});
    EXPECT_TRUE(exitedWith(run.status, 1)) << run.out << run.err;
    EXPECT_TRUE(has(run.out,
                    "download: 0\nno result within 1 s: download 1 still runs; the "
                    "service drops it as kivfagent exits\n"))
            << run.out;
    EXPECT_TRUE(daemon->waitForError("0 queued and 1 running transfers stopped")) << daemon->err();
    setenv("KIVFAGENT_WAIT", "3600", 1);
    run = runKivfagent({"download", "src.txt", "out/after"});
    EXPECT_TRUE(exitedWith(run.status, 0)) << run.out << run.err;
    EXPECT_EQ(mRoot.outNames(), (std::set<std::string>{"largest", "uploaded", "after"}));

    daemon->signal(SIGTERM);
    EXPECT_TRUE(exitedWith(daemon->wait(), 0)) << daemon->err();
    run = runKivfagent({"download", "src.txt", "out/nobody"});
    EXPECT_TRUE(exitedWith(run.status, 1)) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "initialize: 7\n")) << run.out;
}

}  // namespace
}  // namespace kivtest
