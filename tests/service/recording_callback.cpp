/*
 * Stores a copy of each version 1.1 result and wakes the threads waiting for one, while calls of
 * the version 1.0 operation are only counted. One mutex guards the list, the counter and the
 * handler, and the waiting methods sleep on a condition variable tied to it. Results are never
 * removed, so a wait also sees those that arrived before it began.
 */
#include "recording_callback.h"

using ::android::hardware::Return;
using ::android::hardware::Void;

namespace kivtest {

Return<void> RecordingCallback::fagentCb(const hal::V1_0::YurnFileAgentResults& /*results*/) {
    std::lock_guard<std::mutex> guard(mLock);
    ++mV1_0Calls;
    return Void();
}

Return<void> RecordingCallback::fagentCb_V1_1(const hal::V1_1::YurnFileAgentResults_V1_1& results) {
    ServiceResult copy;
    copy.errorCode = results.errorCode;
    copy.text1 = results.text1;
    copy.number1 = results.number1;
    copy.text2 = results.text2;
    copy.data = results.data;
    copy.dataLen = results.dataLen;
    copy.transactionId = results.transactionId;
    copy.httpResp = results.httpResp;

    // The handler is copied under the lock and called after its release. The mutex is not
    // recursive, so a handler that calls results() or setOnResult() would otherwise deadlock.
    std::function<void(const ServiceResult&)> onResult;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mResults.push_back(copy);
        onResult = mOnResult;
        mArrived.notify_all();
    }
    if (onResult) onResult(copy);
    return Void();
}

void RecordingCallback::setOnResult(std::function<void(const ServiceResult&)> onResult) {
    std::lock_guard<std::mutex> guard(mLock);
    mOnResult = std::move(onResult);
}

std::vector<ServiceResult> RecordingCallback::results() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mResults;
}

size_t RecordingCallback::v1_0Calls() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mV1_0Calls;
}

std::optional<ServiceResult> RecordingCallback::waitFor(uint32_t transactionId,
                                                        const std::string& text1,
                                                        std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    std::optional<ServiceResult> found;
    // The predicate runs with the lock held, first before any sleep, and fills `found` with the
    // earliest match; on timeout it stays empty.
    mArrived.wait_for(lock, timeout, [&] {
        for (const ServiceResult& result : mResults) {
            if (result.transactionId == transactionId && result.text1 == text1) {
                found = result;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool RecordingCallback::waitForCount(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    return mArrived.wait_for(lock, timeout, [&] { return mResults.size() >= count; });
}

}  // namespace kivtest
