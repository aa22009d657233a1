// Every exported entry point, under both of its names, against the table of what each
// operation returns and logs: forced code, mute, null records, no connection, transport
// failures, the service's own answers, and exceptions that must stay inside the library.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "operation_table.h"
#include "throwing_kivsyshal.h"

namespace opstest {
namespace {

using kivtest::enableTestHooks;
using kivtest::setProperty;

class EveryOperation : public OperationsTest, public ::testing::WithParamInterface<Operation> {
  protected:
    void expectServiceUntouched() {
        for (int op = 0; op < kivtest::kServiceOpCount; ++op) {
            EXPECT_EQ(0u, mService->callCount(static_cast<ServiceOp>(op))) << "service op " << op;
        }
        EXPECT_FALSE(connected());
    }

    // Each record the operation takes, nulled in turn while the others stay valid.
    std::vector<Records> oneRecordNull() const {
        std::vector<Records> variants;
        const Operation& op = GetParam();
        if (op.records & kUsesInit) variants.push_back({nullptr, &mTransfer, &mUpload});
        if (op.records & kUsesTransfer) variants.push_back({&mInit, nullptr, &mUpload});
        if (op.records & kUsesUpload) variants.push_back({&mInit, &mTransfer, nullptr});
        return variants;
    }
};

INSTANTIATE_TEST_SUITE_P(Operations, EveryOperation, ::testing::ValuesIn(allOperations()),
                         entryName);

// A forced code wins over mute, null records and connection; only its reader logs.
TEST_P(EveryOperation, ForcedReturnCodeComesFirst) {
    const Operation& op = GetParam();
    registerFakeService();
    enableTestHooks();
    setProperty(kivtest::kReturnCodeProperty, "5");
    const std::vector<std::string> readerLines = {
            debugLine("test_get_prop_return_code: property "
                      "vendor.ruv.yurn.test.lub.api.return.code: 5"),
            debugLine("test_get_prop_return_code(): api return 5"),
    };
    for (const bool muted : {false, true}) {
        setProperty(kivtest::kMuteProperty, muted ? "1" : "");
        for (const Records& records : {nullRecords(), validRecords()}) {
            SCOPED_TRACE(std::string(muted ? "muted, " : "") +
                         (records.init == nullptr ? "null records" : "valid records"));
            mLog.clear();
            EXPECT_EQ(5, op.call(records));
            EXPECT_EQ(readerLines, logged());
        }
    }
    expectServiceUntouched();
    EXPECT_EQ(nullptr, storedCallback());
}

// Mute gives 0 at once, null records included; only its reader logs.
TEST_P(EveryOperation, MuteReturnsZeroBeforeAnyCheck) {
    const Operation& op = GetParam();
    registerFakeService();
    enableTestHooks();
    setProperty(kivtest::kMuteProperty, "1");
    const std::vector<std::string> readerLines = {
            debugLine("test_get_prop_callbcak_mute: property vendor.ruv.yurn.test.lub.mute.cb: 1"),
            debugLine("test_get_prop_callbcak_mute(): callback mutted"),
    };
    for (const Records& records : {nullRecords(), validRecords()}) {
        SCOPED_TRACE(records.init == nullptr ? "null records" : "valid records");
        mLog.clear();
        EXPECT_EQ(KIVFAGENT_SUCCESS, op.call(records));
        EXPECT_EQ(readerLines, logged());
    }
    expectServiceUntouched();
    EXPECT_EQ(nullptr, storedCallback());
}

// Any null record gives 2 with one debug line; nothing is connected, stored or sent.
TEST_P(EveryOperation, NullRecordIsInvalidArgument) {
    const Operation& op = GetParam();
    registerFakeService();
    for (const Records& records : oneRecordNull()) {
        mLog.clear();
        EXPECT_EQ(KIVFAGENT_INVALID_ARG, op.call(records));
        EXPECT_EQ(std::vector<std::string>{debugLine(expand("%s(): returns %d", op.name, 2))},
                  logged());
    }
    expectServiceUntouched();
    EXPECT_EQ(nullptr, storedCallback());
}

// With no service: initialization gives 7, transfers 1, each with its error line; nothing stored.
TEST_P(EveryOperation, WithoutConnection) {
    const Operation& op = GetParam();
    EXPECT_EQ(op.noConnectionCode, op.call(validRecords()));
    EXPECT_EQ(std::vector<std::string>{errorLine(expand(op.noConnectionLine, op.name))}, logged());
    EXPECT_EQ(nullptr, storedCallback());
    EXPECT_FALSE(connected());
}

// Without a connection the callback-code hook starts no simulated result.
TEST_P(EveryOperation, CallbackCodeWithoutConnectionStartsNothing) {
    const Operation& op = GetParam();
    enableTestHooks();
    setProperty(kivtest::kCallbackCodeProperty, "42");
    markSimulatedResult();
    EXPECT_EQ(op.noConnectionCode, op.call(validRecords()));
    EXPECT_EQ(std::vector<std::string>{errorLine(expand(op.noConnectionLine, op.name))}, logged());
    EXPECT_FALSE(simulatedResultStarted());
}

// A transport failure of each service call gives 1 with that call's exact error line.
TEST_P(EveryOperation, TransportFailureOfEachServiceCall) {
    const Operation& op = GetParam();
    for (const TransportCase& failure : op.transportFailures) {
        SCOPED_TRACE(failure.message);
        restart();
        registerFakeService();
        if (op.kind == Kind::kTransfer) connect();
        mService->failTransport(failure.op);
        EXPECT_EQ(KIVFAGENT_FAILURE, op.call(validRecords()));
        EXPECT_EQ(std::vector<std::string>{errorLine(expand(failure.message, op.name))}, logged());
    }
}

// The service's answer, even 1, 2 or 7, is returned unchanged with its one debug line.
TEST_P(EveryOperation, ServiceAnswerPassesThrough) {
    const Operation& op = GetParam();
    registerFakeService();
    if (op.kind == Kind::kTransfer) connect();
    const int32_t answers[] = {0, 1, 2, 7, -5};
    for (const int32_t answer : answers) {
        SCOPED_TRACE(answer);
        mService->setAnswer(op.answeringOp, answer);
        mLog.clear();
        EXPECT_EQ(answer, op.call(validRecords()));
        EXPECT_EQ(std::vector<std::string>{debugLine(expand(op.answerLine, op.name, answer))},
                  logged());
    }
    EXPECT_EQ(std::size(answers), mService->callCount(op.answeringOp));
}

// A throw under the service call gives 1 with an error line and leaves the lock free.
TEST_P(EveryOperation, ExceptionsStayInsideTheLibrary) {
    const Operation& op = GetParam();
    const struct {
        Throw what;
        const char* message;
    } cases[] = {
            {Throw::kRuntimeError, "%s(): internal failure, returns %d"},
            {Throw::kBadAlloc, "%s(): out of memory, returns %d"},
    };
    ::android::sp<ThrowingKivsyshal> service = new ThrowingKivsyshal();
    ASSERT_EQ(0, service->registerAsService("kivsyshal"));
    mService = service;
    if (op.kind == Kind::kTransfer) connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        service->throwFrom(op.answeringOp, c.what);
        mLog.clear();
        EXPECT_EQ(KIVFAGENT_FAILURE, op.call(validRecords()));
        EXPECT_EQ(std::vector<std::string>{errorLine(expand(c.message, op.name, 1))}, logged());
        EXPECT_TRUE(lockIsFree());
    }
}

}  // namespace
}  // namespace opstest
