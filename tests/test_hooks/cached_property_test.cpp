// The gate and the hooks are read through caches checked with the property serials: whatever
// sequence of changes comes between two calls, each call sees the state completed before it,
// also when another process made the change, and the debug lines are written at every use.

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <log/HostLogCapture.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "bounded_wait.h"
#include "kiv_file_agent.h"
#include "log_lines.h"
#include "test_hooks/hooks_in_force.h"
#include "test_hooks/property_checks.h"

namespace kivtest {
namespace {

using ::android::host::LogCapture;

constexpr char kManufacturer[] = "ro.product.manufacturer";
constexpr char kModel[] = "ro.product.model";

// What every reader says, as one comparable text.
std::string readAll() {
    char* http = test_get_prop_httpResp();
    std::string text = std::string("gate=") + (check_if_makemodel_allowed() ? "1" : "0") +
                       " code=" + std::to_string(test_get_prop_return_code()) +
                       " mute=" + std::to_string(test_get_prop_callbcak_mute()) +
                       " cb=" + std::to_string(test_get_prop_callbcak_code()) +
                       " http=" + (http != nullptr ? http : "<null>");
    free(http);
    return text;
}

// Sets a property in another process, with the setprop tool.
void setpropTool(const std::string& name, const std::string& value) {
    const std::string command = std::string("'") + KIV_SETPROP + "' '" + name + "' '" + value + "'";
    ASSERT_EQ(0, system(command.c_str())) << command;
}

struct Step {
    const char* what;
    const char* name;
    std::optional<std::string> value;  // nullopt clears the property
    bool otherProcess;
    const char* expected;
};

class CachedReadsTest : public AgentTest {};

// Each step changes one property between two uses; the next use sees every change completed
// before it. Every state is read twice, so that the second read comes from the cache.
TEST_F(CachedReadsTest, EveryCallSeesTheChangesCompletedBeforeIt) {
    const Step kSteps[] = {
            {"nothing set", kReturnCodeProperty, std::nullopt, false,
             "gate=0 code=0 mute=0 cb=0 http=<null>"},
            {"hook set behind a closed gate", kReturnCodeProperty, "5", false,
             "gate=0 code=0 mute=0 cb=0 http=<null>"},
            {"manufacturer appears", kManufacturer, "DRAVENTO", false,
             "gate=0 code=0 mute=0 cb=0 http=<null>"},
            {"model appears: gate opens", kModel, "board for arm64", false,
             "gate=1 code=5 mute=0 cb=0 http=<null>"},
            {"hook changed", kReturnCodeProperty, "7", false,
             "gate=1 code=7 mute=0 cb=0 http=<null>"},
            {"hook changed to the same length", kReturnCodeProperty, "8", true,
             "gate=1 code=8 mute=0 cb=0 http=<null>"},
            {"hook cleared", kReturnCodeProperty, std::nullopt, false,
             "gate=1 code=0 mute=0 cb=0 http=<null>"},
            {"hook set again", kReturnCodeProperty, "9", false,
             "gate=1 code=9 mute=0 cb=0 http=<null>"},
            {"out-of-range value", kReturnCodeProperty, "256", false,
             "gate=1 code=0 mute=0 cb=0 http=<null>"},
            {"property first used absent appears", kHttpRespProperty, "HTTP/1.1 503", false,
             "gate=1 code=0 mute=0 cb=0 http=HTTP/1.1 503"},
            {"another process sets a hook", kMuteProperty, "1", true,
             "gate=1 code=0 mute=1 cb=0 http=HTTP/1.1 503"},
            {"another process closes the gate", kManufacturer, "OTHERCO", true,
             "gate=0 code=0 mute=0 cb=0 http=<null>"},
            {"gate opened again", kManufacturer, "DRAVENTO", false,
             "gate=1 code=0 mute=1 cb=0 http=HTTP/1.1 503"},
            {"another process sets the callback code", kCallbackCodeProperty, "42", true,
             "gate=1 code=0 mute=1 cb=42 http=HTTP/1.1 503"},
            {"model changed: gate closes", kModel, "board for x86", false,
             "gate=0 code=0 mute=0 cb=0 http=<null>"},
            {"model cleared", kModel, std::nullopt, true, "gate=0 code=0 mute=0 cb=0 http=<null>"},
            {"model set again", kModel, "for arm", false,
             "gate=1 code=0 mute=1 cb=42 http=HTTP/1.1 503"},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.what);
        if (step.otherProcess) {
            setpropTool(step.name, step.value.value_or(""));
        } else {
            setProperty(step.name, step.value.value_or(""));
        }
        EXPECT_EQ(step.expected, readAll());
        EXPECT_EQ(step.expected, readAll());
    }
}

// An "on" hook writes its debug lines at every use, also when its value comes from the cache.
TEST_F(CachedReadsTest, DebugLinesAtEveryUse) {
    enableTestHooks();
    setProperty(kReturnCodeProperty, "12abc");
    const std::vector<std::string> once = {
            debugLine("test_get_prop_return_code: property " + std::string(kReturnCodeProperty) +
                      ": 12abc"),
            debugLine("test_get_prop_return_code(): api return 12"),
    };
    for (int use = 0; use < 3; ++use) {
        SCOPED_TRACE("use " + std::to_string(use));
        LogCapture capture;
        EXPECT_EQ(12, test_get_prop_return_code());
        EXPECT_EQ(once, capturedLines(capture));
    }
}

// While another thread switches two hooks between two values, every use on two reader threads
// (one answer worked out by one thread serves the other) gets a code and a debug line that come
// from one and the same value: the text a line quotes is never torn, never from another value
// than the code, and each call returns the code its lines report.
TEST_F(CachedReadsTest, ConcurrentUsesQuoteTheValueTheirCodeCameFrom) {
    enableTestHooks();
    const std::string kShort = "5";
    const std::string kLong =
            "7 and a tail that fills most of the value buffer, so a torn copy shows";
    ASSERT_LT(kLong.size(), 92u);
    setProperty(kReturnCodeProperty, kShort);
    setProperty(kCallbackCodeProperty, kShort);

    struct Reader {
        const char* name;
        int (*use)();
        const char* property;
        const char* second;  // the second line, before the code
        std::vector<int> returned;
    };
    Reader readers[] = {
            {"test_get_prop_return_code",
             test_get_prop_return_code,
             kReturnCodeProperty,
             "(): api return ",
             {}},
            {"test_get_prop_callbcak_code",
             test_get_prop_callbcak_code,
             kCallbackCodeProperty,
             "(): callback return ",
             {}},
    };
    constexpr int kUses = 3000;
    std::atomic<int> running{2};
    LogCapture capture;
    std::thread writer([&] {
        for (int round = 0; running.load() > 0; ++round) {
            const std::string& value = round % 2 == 0 ? kLong : kShort;
            property_set(kReturnCodeProperty, value.c_str());
            property_set(kCallbackCodeProperty, value.c_str());
        }
    });
    std::vector<std::thread> threads;
    for (Reader& reader : readers) {
        threads.emplace_back([&reader, &running] {
            for (int use = 0; use < kUses; ++use) reader.returned.push_back(reader.use());
            running.fetch_sub(1);
        });
    }
    {
        HangWatch watch("hook readers racing a property writer");
        for (std::thread& thread : threads) thread.join();
        writer.join();
    }

    const std::vector<::android::host::LogLine> lines = capture.lines();
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        std::vector<std::string> own;
        for (const auto& line : lines) {
            if (line.message.rfind(reader.name, 0) == 0) own.push_back(line.message);
        }
        ASSERT_EQ(2u * kUses, own.size());
        for (int use = 0; use < kUses; ++use) {
            const std::string& quoted = own[2 * use];
            const std::string prefix =
                    std::string(reader.name) + ": property " + reader.property + ": ";
            ASSERT_EQ(0u, quoted.rfind(prefix, 0)) << quoted;
            const std::string value = quoted.substr(prefix.size());
            ASSERT_TRUE(value == kShort || value == kLong) << "use " << use << ": " << value;
            const int code = value == kShort ? 5 : 7;
            EXPECT_EQ(std::string(reader.name) + reader.second + std::to_string(code),
                      own[2 * use + 1]);
            EXPECT_EQ(code, reader.returned[use]) << "use " << use;
        }
    }
}

// A client's next operation obeys a hook that setprop, in another process, switched while the
// client ran; clearing it gives the service's answers back.
TEST_F(CachedReadsTest, NextOperationObeysHookSwitchedBySetprop) {
    enableTestHooks();
    registerFakeService();
    mService->setAnswer(ServiceOp::kStart, 4);
    const kivfagent_init_params init = {0, "cached", ResultRecorder::callbackFor(0)};
    ASSERT_EQ(0, kivfagent_initialize(&init));
    kivfagent_transfer_params transfer = {};
    transfer.text1 = "src";
    transfer.text2 = "dst";
    transfer.transactionId = 31;

    EXPECT_EQ(4, kivfagent_start_download(&transfer));
    EXPECT_EQ(4, kivfagent_start_download(&transfer));
    setpropTool(kReturnCodeProperty, "9");
    EXPECT_EQ(9, kivfagent_start_download(&transfer));
    setpropTool(kReturnCodeProperty, "");
    EXPECT_EQ(4, kivfagent_start_download(&transfer));
    EXPECT_EQ(3u, mService->callCount(ServiceOp::kStart));

    // A delivery obeys a callback code switched from a shell as well.
    setpropTool(kCallbackCodeProperty, "77");
    EXPECT_EQ(0, kivfagent_start_download(&transfer));
    ASSERT_TRUE(ResultRecorder::slot(0).waitForCount(1));
    EXPECT_EQ(77, ResultRecorder::slot(0).results()[0].errorCode);
    EXPECT_EQ(3u, mService->callCount(ServiceOp::kStart));
    EXPECT_TRUE(joinLatestSimulatedResult());
}

}  // namespace
}  // namespace kivtest
