// Status and Return: what a failure says, and the strictness of a device about failures that
// nobody examined.

#include <gtest/gtest.h>
#include <hidl/Status.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

namespace {

using android::hardware::Return;
using android::hardware::Status;
using android::hardware::Void;

// Checks what a Status reports for each way of building it, how a Return gives out its value or a
// fallback, and which uses of a failed Return end the process. The first two tests run their
// checks directly; the third runs each small body in a child process, since an abort would
// otherwise take the test binary with it. The dead-object status built here is the failure that
// all three tests share.
Status deadObject() { return Status::fromStatusT(android::DEAD_OBJECT); }

// Each way of building a Status, and what it reports.
TEST(StatusTest, ReportsItsOrigin) {
    const struct {
        const char* name;
        Status status;
        bool ok;
        int32_t exception;
        // Set apart from the exception code: DEAD_OBJECT comes back as given,
        // EX_TRANSACTION_FAILED built without a status_t reads UNKNOWN_ERROR, and
        // EX_ILLEGAL_ARGUMENT leaves it OK although isOk() is false.
        android::status_t transactionError;
        // Matched as a substring, so the text around it may change.
        const char* descriptionPart;
    } kCases[] = {
            {"ok", Status::ok(), true, Status::EX_NONE, android::OK, "No error"},
            {"EX_NONE", Status::fromExceptionCode(Status::EX_NONE), true, Status::EX_NONE,
             android::OK, "No error"},
            {"OK status_t", Status::fromStatusT(android::OK), true, Status::EX_NONE, android::OK,
             "No error"},
            {"dead object", deadObject(), false, Status::EX_TRANSACTION_FAILED,
             android::DEAD_OBJECT, "DEAD_OBJECT"},
            {"transaction failed", Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED), false,
             Status::EX_TRANSACTION_FAILED, android::UNKNOWN_ERROR, "EX_TRANSACTION_FAILED"},
            {"illegal argument with message",
             Status::fromExceptionCode(Status::EX_ILLEGAL_ARGUMENT, "bad size"), false,
             Status::EX_ILLEGAL_ARGUMENT, android::OK, "bad size"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status.isOk(), c.ok);
        EXPECT_EQ(c.status.exceptionCode(), c.exception);
        EXPECT_EQ(c.status.transactionError(), c.transactionError);
        EXPECT_NE(c.status.description().find(c.descriptionPart), std::string::npos)
                << c.status.description();
    }
}

// A Return carries its value when the call went through and the fallback otherwise.
TEST(ReturnTest, CarriesTheValue) {
    Return<int32_t> ok(42);
    EXPECT_TRUE(ok.isOk());
    EXPECT_EQ(static_cast<int32_t>(ok), 42);
    EXPECT_EQ(ok.withDefault(-1), 42);

    Return<int32_t> failed(deadObject());
    // Asking for the fallback also examines the failure, so `failed` can be destroyed at the end
    // of the test.
    EXPECT_EQ(failed.withDefault(-1), -1);
    EXPECT_TRUE(failed.isDeadObject());
    Return<void> security(Status::fromExceptionCode(Status::EX_SECURITY));
    // A false answer here does not count as examining the failure; the isOk() below does, and
    // without it the destructor of `security` would abort the test.
    EXPECT_FALSE(security.isDeadObject());
    EXPECT_FALSE(security.isOk());
    EXPECT_TRUE(Void().isOk());
}

// Dropping a failure that nobody examined, overwriting it, or reading a failed value ends the
// process with a log line; examining it, or moving it on, takes the obligation away.
TEST(ReturnDeathTest, UnexaminedFailuresAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        // Run only inside the child process. The Return objects are locals, so their destructors
        // have run by the time the body returns.
        std::function<void()> body;
        const char* deathMessage;  // null: the process lives
    } kCases[] = {
            {"dropped unexamined", [] { Return<int32_t> r(deadObject()); },
             "without its status being examined"},
            {"void dropped unexamined", [] { Return<void> r(deadObject()); },
             "without its status being examined"},
            {"value read",
             [] {
                 Return<int32_t> r(deadObject());
                 // Lifts the obligation to examine, so only the read below can cause the abort.
                 r.isOk();
                 int32_t value = r;
                 (void)value;
             },
             "value of a failed Return"},
            {"overwritten unexamined",
             [] {
                 Return<int32_t> r(deadObject());
                 Return<int32_t> other(7);
                 // `other` holds a good value, so the abort can only come from losing the old
                 // failure of `r`.
                 r = std::move(other);
             },
             "without its status being examined"},
            {"moved, destination dropped",
             [] {
                 Return<int32_t> r(deadObject());
                 Return<int32_t> moved(std::move(r));
             },
             "without its status being examined"},
            {"examined with isOk",
             [] {
                 Return<int32_t> r(deadObject());
                 r.isOk();
             },
             nullptr},
            {"examined with isDeadObject",
             [] {
                 Return<void> r(deadObject());
                 r.isDeadObject();
             },
             nullptr},
            // Only a dead service is examined by isDeadObject(); any other failure still aborts.
            {"other failure asked only isDeadObject",
             [] {
                 // Has the same exception code as deadObject() but the transaction error
                 // UNKNOWN_ERROR, so the exception code alone does not make a failure a dead
                 // object.
                 Return<int32_t> r(Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED));
                 (void)r.isDeadObject();
             },
             "without its status being examined"},
            {"void failure asked only isDeadObject",
             [] {
                 Return<void> r(Status::fromExceptionCode(Status::EX_ILLEGAL_STATE));
                 (void)r.isDeadObject();
             },
             "without its status being examined"},
            {"other transport error asked only isDeadObject",
             [] {
                 Return<int32_t> r(Status::fromStatusT(android::TIMED_OUT));
                 (void)r.isDeadObject();
             },
             "without its status being examined"},
            {"examined with withDefault",
             [] {
                 Return<int32_t> r(deadObject());
                 r.withDefault(0);
             },
             nullptr},
            {"moved, destination examined",
             [] {
                 Return<int32_t> r(deadObject());
                 Return<int32_t> moved(std::move(r));
                 // Examining the destination is enough: `r` is destroyed after `moved` and no
                 // longer carries an obligation.
                 moved.isOk();
             },
             nullptr},
            {"ok dropped unexamined", [] { Return<int32_t> r(1); }, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.deathMessage != nullptr) {
            // Needs both a failing exit and the message on stderr. The variable is unset in the
            // child, so an inherited log filter cannot hide the message and the parent's
            // environment stays as it was.
            EXPECT_DEATH(
                    {
                        unsetenv("ANDROID_LOG_TAGS");
                        c.body();
                    },
                    c.deathMessage);
        } else {
            // Reaching _exit(0) proves that the body and its destructors finished; an abort would
            // end the child by a signal instead of with code 0.
            EXPECT_EXIT(
                    {
                        c.body();
                        _exit(0);
                    },
                    ::testing::ExitedWithCode(0), "");
        }
    }
}

}  // namespace
