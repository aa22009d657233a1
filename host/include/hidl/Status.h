#pragma once

// The outcome of an interface call. Status says whether the transport delivered the call (and,
// for a failure, why not); Return<T> carries a Status and, when it is ok, the value.
//
// A Return whose status is an error must be examined (isOk(), or isDeadObject() when the service
// is dead) before it is destroyed; otherwise the process aborts with a log line, as it does on a
// device. Reading the value of a failed Return aborts too. Check the transport first, the value
// second:
//
//   Return<int32_t> ret = service->op(...);
//   if (!ret.isOk()) { ... transport failed ... }
//   int32_t value = ret;

#include <stdint.h>
#include <utils/Errors.h>

#include <string>
#include <utility>

namespace android {
namespace hardware {

class Status final {
  public:
    enum Exception : int32_t {
        EX_NONE = 0,
        EX_SECURITY = -1,
        EX_BAD_PARCELABLE = -2,
        EX_ILLEGAL_ARGUMENT = -3,
        EX_NULL_POINTER = -4,
        EX_ILLEGAL_STATE = -5,
        EX_NETWORK_MAIN_THREAD = -6,
        EX_UNSUPPORTED_OPERATION = -7,
        EX_HAS_REPLY_HEADER = -128,
        EX_TRANSACTION_FAILED = -129,
    };

    static Status ok();
    // EX_NONE gives an ok status. EX_TRANSACTION_FAILED without a transport error records
    // UNKNOWN_ERROR as the transaction error.
    static Status fromExceptionCode(int32_t exceptionCode, const char* message = nullptr);
    // OK gives an ok status; anything else is EX_TRANSACTION_FAILED with that error.
    static Status fromStatusT(status_t status);

    Status() = default;

    bool isOk() const { return mException == EX_NONE; }
    int32_t exceptionCode() const { return mException; }
    // The transport error of EX_TRANSACTION_FAILED; OK for every other exception.
    status_t transactionError() const { return mErrorCode; }
    std::string description() const;

  private:
    Status(int32_t exception, status_t errorCode, const char* message);

    int32_t mException = EX_NONE;
    status_t mErrorCode = OK;
    std::string mMessage;
};

namespace details {

// The status half of Return<T>, with the obligation to examine a failure.
class return_status {
  public:
    return_status() = default;
    return_status(const Status& status) : mStatus(status) {}
    return_status(const return_status&) = delete;
    return_status& operator=(const return_status&) = delete;
    // The obligation moves with the status; the source is left examined.
    return_status(return_status&& other) noexcept;
    // Overwriting a failure that was never examined aborts, as destroying it would.
    return_status& operator=(return_status&& other) noexcept;
    ~return_status();

    // Whether the call was delivered. Counts as examining the status.
    bool isOk() const {
        mCheckedStatus = true;
        return mStatus.isOk();
    }
    // Whether the call failed because the service is dead. Counts as examining the status only
    // when it returns true: any other failure must still be examined with isOk().
    bool isDeadObject() const {
        const bool dead = !mStatus.isOk() &&
                          mStatus.exceptionCode() == Status::EX_TRANSACTION_FAILED &&
                          mStatus.transactionError() == DEAD_OBJECT;
        if (dead) mCheckedStatus = true;
        return dead;
    }
    // Does not count as examining the status.
    bool isOkUnchecked() const { return mStatus.isOk(); }
    std::string description() const { return mStatus.description(); }

  protected:
    // Aborts with a log line unless the status is ok.
    void assertOk() const;

  private:
    void abortIfUnchecked() const;

    Status mStatus;
    mutable bool mCheckedStatus = false;
};

}  // namespace details

template <typename T>
class Return : public details::return_status {
  public:
    Return(T value) : details::return_status(), mValue(std::move(value)) {}
    Return(const Status& status) : details::return_status(status), mValue() {}
    Return(Return&& other) = default;
    Return& operator=(Return&& other) = default;
    ~Return() = default;

    // The value; aborts with a log line when the call failed.
    operator T() const {
        assertOk();
        return mValue;
    }

    // The value when the call was delivered, otherwise `fallback`. Examines the status.
    T withDefault(T fallback) { return isOk() ? mValue : fallback; }

  private:
    T mValue;
};

template <>
class Return<void> : public details::return_status {
  public:
    Return() : details::return_status() {}
    Return(const Status& status) : details::return_status(status) {}
    Return(Return&& other) = default;
    Return& operator=(Return&& other) = default;
    ~Return() = default;
};

// The ok result of an operation that returns nothing.
inline Return<void> Void() { return Return<void>(); }

}  // namespace hardware
}  // namespace android
