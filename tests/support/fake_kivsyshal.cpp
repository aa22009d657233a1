#include "fake_kivsyshal.h"

#include <chrono>

using ::android::sp;
using ::android::hardware::Return;
using ::android::hardware::Status;

namespace kivtest {

Return<int32_t> FakeKivsyshal::answer(ServiceOp op) {
    const int index = static_cast<int>(op);
    ++mCallCounts[index];
    mCalled.notify_all();
    if (mFailTransport[index]) {
        return Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED);
    }
    return mAnswers[index];
}

Return<int32_t> FakeKivsyshal::kivfagent_upload_request_sys_hal(
        const hal::V1_0::YurnFileAgentUpload& upload) {
    std::lock_guard<std::mutex> guard(mLock);
    mUploadCalls.push_back(upload);
    return answer(ServiceOp::kUpload);
}

Return<int32_t> FakeKivsyshal::kivfagent_initialize_sys_hal(
        const hal::V1_0::YurnFileAgentInit& init,
        const sp<hal::V1_2::IKivsyshalCallback>& callback) {
    std::lock_guard<std::mutex> guard(mLock);
    mInitCalls.push_back({init.initValue, std::string(init.initText.c_str()), callback});
    return answer(ServiceOp::kInitialize);
}

Return<int32_t> FakeKivsyshal::kivfagent_start_download_sys_hal(
        const hal::V1_0::YurnFileAgentRequest& request) {
    std::lock_guard<std::mutex> guard(mLock);
    mStartCalls.push_back(request);
    return answer(ServiceOp::kStart);
}

Return<int32_t> FakeKivsyshal::yurnfagent_cancel_download_sys_hal(
        const hal::V1_0::YurnFileAgentRequest& request) {
    std::lock_guard<std::mutex> guard(mLock);
    mCancelCalls.push_back(request);
    return answer(ServiceOp::kCancel);
}

void FakeKivsyshal::setAnswer(ServiceOp op, int32_t value) {
    std::lock_guard<std::mutex> guard(mLock);
    mAnswers[static_cast<int>(op)] = value;
    mFailTransport[static_cast<int>(op)] = false;
}

void FakeKivsyshal::failTransport(ServiceOp op, bool fail) {
    std::lock_guard<std::mutex> guard(mLock);
    mFailTransport[static_cast<int>(op)] = fail;
}

size_t FakeKivsyshal::callCount(ServiceOp op) const {
    std::lock_guard<std::mutex> guard(mLock);
    return mCallCounts[static_cast<int>(op)];
}

std::vector<InitCall> FakeKivsyshal::initCalls() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mInitCalls;
}

std::vector<hal::V1_0::YurnFileAgentRequest> FakeKivsyshal::startCalls() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mStartCalls;
}

std::vector<hal::V1_0::YurnFileAgentRequest> FakeKivsyshal::cancelCalls() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mCancelCalls;
}

std::vector<hal::V1_0::YurnFileAgentUpload> FakeKivsyshal::uploadCalls() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mUploadCalls;
}

bool FakeKivsyshal::waitForCalls(ServiceOp op, size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(mLock);
    return mCalled.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return mCallCounts[static_cast<int>(op)] >= n; });
}

sp<hal::V1_2::IKivsyshalCallback> FakeKivsyshal::latestCallback() const {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto it = mInitCalls.rbegin(); it != mInitCalls.rend(); ++it) {
        if (it->callback != nullptr) return it->callback;
    }
    return nullptr;
}

namespace {

// The fields that both result versions share.
template <typename Results>
Results makeCommon(int32_t errorCode, uint32_t transactionId, const std::string& text1,
                   const std::string& text2, const std::vector<uint8_t>& data) {
    Results results{};
    results.errorCode = errorCode;
    results.transactionId = transactionId;
    results.text1 = text1;
    results.text2 = text2;
    results.data = data;
    results.dataLen = data.size();
    return results;
}

}  // namespace

hal::V1_0::YurnFileAgentResults makeResults(int32_t errorCode, uint32_t transactionId,
                                            const std::string& text1, const std::string& text2,
                                            const std::vector<uint8_t>& data, uint64_t number1) {
    auto results = makeCommon<hal::V1_0::YurnFileAgentResults>(errorCode, transactionId, text1,
                                                               text2, data);
    results.number1 = number1;
    return results;
}

hal::V1_1::YurnFileAgentResults_V1_1 makeResultsV1_1(int32_t errorCode, uint32_t transactionId,
                                                     const std::string& text1,
                                                     const std::string& text2,
                                                     const std::vector<uint8_t>& data,
                                                     const std::string& httpResp) {
    auto results = makeCommon<hal::V1_1::YurnFileAgentResults_V1_1>(errorCode, transactionId, text1,
                                                                    text2, data);
    results.httpResp = httpResp;
    return results;
}

}  // namespace kivtest
