#pragma once

// The ten exported entry points of the client interface as one table, so that a behaviour
// shared by all of them is one test over the table, and the fixture that the operation tests
// share: a log capture, a set of valid records and helpers over the library's state.

#include <gtest/gtest.h>
#include <log/HostLogCapture.h>
#include <log/log.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "kiv_file_agent.h"

namespace opstest {

// The tests reach the library's internals by their names.
using namespace ::kivfagent;

using kivtest::ServiceOp;

// The records an entry point is called with; any of them may be null.
struct Records {
    const kivfagent_init_params* init;
    const kivfagent_transfer_params* transfer;
    const kivfagent_upload_params* upload;
};

enum RecordUse : unsigned { kUsesInit = 1u, kUsesTransfer = 2u, kUsesUpload = 4u };

enum class Kind { kInitialization, kTransfer };

// A service call that fails in transport and the error line the operation then writes.
struct TransportCase {
    ServiceOp op;
    const char* message;  // "%s" stands for the operation's name
};

struct Operation {
    const char* entry;  // the exported function called
    const char* name;   // the kivfagent_* name that every log line carries
    Kind kind;
    unsigned records;  // RecordUse bits
    int (*call)(const Records&);
    ServiceOp answeringOp;   // the service call whose answer the operation returns
    const char* answerLine;  // "%s" the name, "%d" the answer
    std::vector<TransportCase> transportFailures;
    int noConnectionCode;  // when no service is registered and nothing is connected
    const char* noConnectionLine;
    int exitNumber;        // of "%s:%d exit" when a simulated result replaces the call
    uint32_t simulatedId;  // transactionId of that result; 0: the transfer record's
};

void PrintTo(const Operation& op, std::ostream* os);

const std::vector<Operation>& allOperations();
std::vector<Operation> operationsOfKind(Kind kind);
const Operation& operationNamed(const std::string& entry);

// A gtest parameter name: the entry point's name.
std::string entryName(const ::testing::TestParamInfo<Operation>& info);

// "%s" replaced by name, "%d" by value.
std::string expand(const std::string& format, const std::string& name, int value = 0);

// A log line as "<priority letter> <tag>: <message>", the form the expectations are written in.
std::string line(int prio, const std::string& message, const std::string& tag = kivtest::kTag);
std::string debugLine(const std::string& message);
std::string errorLine(const std::string& message);

// How many of the five signals the library handles have signal_handler installed.
int installedHandlers();

class OperationsTest : public kivtest::AgentTest {
  protected:
    void SetUp() override;

    // Everything the fixture does between two tests, for tests that walk through cases that
    // each need a fresh process state.
    void restart();

    // Registers a fake service if none is, and initializes with `callback`; expects 0. Clears
    // the log afterwards.
    void connect(kivfagent_result_cb callback = kivtest::ResultRecorder::callbackFor(0));

    Records validRecords() const { return {&mInit, &mTransfer, &mUpload}; }
    static Records nullRecords() { return {nullptr, nullptr, nullptr}; }

    // The lines logged since the last clear, rendered by line().
    std::vector<std::string> logged() const;

    // The client callback the callback object holds, null if there is no callback object.
    static kivfagent_result_cb storedCallback();
    static bool connected();

    // Marks t_result so that a start of a simulated result, which rewrites it, shows.
    static void markSimulatedResult();
    static bool simulatedResultStarted();
    // Joins the thread of the simulated result just started (it is left joinable) and tells
    // whether it had written its last line by the time it ended.
    bool waitForSimulatedDelivery() const;

    // True when another thread can take the library's lock at once.
    static bool lockIsFree();

    ::android::host::LogCapture mLog;
    kivfagent_init_params mInit{};
    kivfagent_transfer_params mTransfer{};
    kivfagent_upload_params mUpload{};
    static constexpr uint8_t kUploadBytes[5] = {0x00, 0x01, 0x7f, 0x00, 0xff};
};

}  // namespace opstest
