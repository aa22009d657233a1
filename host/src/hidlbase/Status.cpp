// Carries the outcome of a call as an exception code, a status_t and a message, and makes sure
// that a failure is not silently ignored. The factories build a Status, and description() turns it
// into log text with the help of the two name tables. return_status wraps a Status together with a
// flag saying whether somebody examined it. Destroying or overwriting an unexamined failure ends
// the process, and so does asserting success on a failed one. Moving a return_status hands the
// duty to examine it to the new object.
#define LOG_TAG "HidlStatus"

#include <hidl/Status.h>
#include <log/log.h>

#include <cstdlib>

namespace android {
namespace hardware {

namespace {

const char* exceptionName(int32_t exception) {
    switch (exception) {
        case Status::EX_NONE:
            return "EX_NONE";
        case Status::EX_SECURITY:
            return "EX_SECURITY";
        case Status::EX_BAD_PARCELABLE:
            return "EX_BAD_PARCELABLE";
        case Status::EX_ILLEGAL_ARGUMENT:
            return "EX_ILLEGAL_ARGUMENT";
        case Status::EX_NULL_POINTER:
            return "EX_NULL_POINTER";
        case Status::EX_ILLEGAL_STATE:
            return "EX_ILLEGAL_STATE";
        case Status::EX_NETWORK_MAIN_THREAD:
            return "EX_NETWORK_MAIN_THREAD";
        case Status::EX_UNSUPPORTED_OPERATION:
            return "EX_UNSUPPORTED_OPERATION";
        case Status::EX_HAS_REPLY_HEADER:
            return "EX_HAS_REPLY_HEADER";
        case Status::EX_TRANSACTION_FAILED:
            return "EX_TRANSACTION_FAILED";
        default:
            // Null tells description() to print the number instead.
            return nullptr;
    }
}

std::string statusName(status_t status) {
    switch (status) {
        case OK:
            return "OK";
        case UNKNOWN_ERROR:
            return "UNKNOWN_ERROR";
        case NO_MEMORY:
            return "NO_MEMORY";
        case INVALID_OPERATION:
            return "INVALID_OPERATION";
        case BAD_VALUE:
            return "BAD_VALUE";
        case NAME_NOT_FOUND:
            return "NAME_NOT_FOUND";
        case DEAD_OBJECT:
            return "DEAD_OBJECT";
        case ALREADY_EXISTS:
            return "ALREADY_EXISTS";
        case TIMED_OUT:
            return "TIMED_OUT";
        case UNKNOWN_TRANSACTION:
            return "UNKNOWN_TRANSACTION";
        case FAILED_TRANSACTION:
            return "FAILED_TRANSACTION";
        default:
            return "status " + std::to_string(status);
    }
}

}  // namespace

Status::Status(int32_t exception, status_t errorCode, const char* message)
    : mException(exception), mErrorCode(errorCode), mMessage(message != nullptr ? message : "") {}

Status Status::ok() { return Status(); }

Status Status::fromExceptionCode(int32_t exceptionCode, const char* message) {
    // Success has one form: a message passed along with EX_NONE is dropped.
    if (exceptionCode == EX_NONE) return Status();
    // A failed transaction is described by its status_t, and none is given here, so UNKNOWN_ERROR
    // fills in. The other exceptions leave it OK, and description() doesn't print it for them.
    status_t error = exceptionCode == EX_TRANSACTION_FAILED ? UNKNOWN_ERROR : OK;
    return Status(exceptionCode, error, message);
}

Status Status::fromStatusT(status_t status) {
    if (status == OK) return Status();
    return Status(EX_TRANSACTION_FAILED, status, nullptr);
}

std::string Status::description() const {
    if (isOk()) return "No error";
    std::string text = "Status(";
    const char* name = exceptionName(mException);
    text += name != nullptr ? name : "exception " + std::to_string(mException);
    text += "): '";
    // Only this exception shows its status_t. fromStatusT(DEAD_OBJECT) gives
    // "Status(EX_TRANSACTION_FAILED): 'DEAD_OBJECT'"; with a message "x" the quoted part would be
    // 'DEAD_OBJECT: x'.
    if (mException == EX_TRANSACTION_FAILED) {
        text += statusName(mErrorCode);
        if (!mMessage.empty()) text += ": ";
    }
    text += mMessage;
    text += "'";
    return text;
}

namespace details {

return_status::return_status(return_status&& other) noexcept
    : mStatus(std::move(other.mStatus)), mCheckedStatus(other.mCheckedStatus) {
    // The source no longer answers for the failure; without this its destructor could abort
    // although the status lives on here.
    other.mCheckedStatus = true;
}

return_status& return_status::operator=(return_status&& other) noexcept {
    if (this != &other) {
        // The status held so far is about to be lost, so it is treated as if it were being
        // destroyed. This must come before the assignment, while the old status and flag are still
        // in place.
        abortIfUnchecked();
        mStatus = std::move(other.mStatus);
        mCheckedStatus = other.mCheckedStatus;
        other.mCheckedStatus = true;
    }
    return *this;
}

return_status::~return_status() { abortIfUnchecked(); }

void return_status::abortIfUnchecked() const {
    // An unexamined success passes: only a failure has to be looked at.
    if (mCheckedStatus || mStatus.isOk()) return;
    __android_log_print(ANDROID_LOG_FATAL, LOG_TAG,
                        "Failed Return destroyed without its status being examined: %s",
                        mStatus.description().c_str());
    abort();
}

void return_status::assertOk() const {
    // The checked flag plays no part here: a failed call has no value to read, even when its
    // status was examined before.
    if (mStatus.isOk()) return;
    __android_log_print(ANDROID_LOG_FATAL, LOG_TAG,
                        "Attempted to read the value of a failed Return: %s",
                        mStatus.description().c_str());
    abort();
}

}  // namespace details

}  // namespace hardware
}  // namespace android
