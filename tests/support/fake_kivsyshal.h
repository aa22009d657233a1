#pragma once

// A fake IKivsyshal for tests: records every call, answers what the test says, fails in
// transport on demand, and can report results through the callback it was given.
//
// It also reads every record it receives as the device transport does: the raw buffer pointer
// of each string (the first 8 of its 16 bytes), from which the transport copies size() + 1
// bytes, the padding of each string and vector and the gaps of the record. A record that the
// transport would refuse or that carries stale bytes is a wire fault, and the call then fails
// in transport, as it would on a device.

#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kivtest {

namespace hal = ::vendor::ruv::hardware::kivsyshal;

enum class ServiceOp { kUpload = 0, kInitialize, kStart, kCancel };
constexpr int kServiceOpCount = 4;

struct InitCall {
    uint32_t initValue;
    std::string initText;
    ::android::sp<hal::V1_2::IKivsyshalCallback> callback;
};

class FakeKivsyshal : public hal::V1_2::IKivsyshal {
  public:
    ::android::hardware::Return<int32_t> kivfagent_upload_request_sys_hal(
            const hal::V1_0::YurnFileAgentUpload& upload) override;
    ::android::hardware::Return<int32_t> kivfagent_initialize_sys_hal(
            const hal::V1_0::YurnFileAgentInit& init,
            const ::android::sp<hal::V1_2::IKivsyshalCallback>& callback) override;
    ::android::hardware::Return<int32_t> kivfagent_start_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest& request) override;
    ::android::hardware::Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest& request) override;

    // What the operation answers from now on: a value, or a transport failure.
    void setAnswer(ServiceOp op, int32_t value);
    void failTransport(ServiceOp op, bool fail = true);

    size_t callCount(ServiceOp op) const;
    std::vector<InitCall> initCalls() const;
    std::vector<hal::V1_0::YurnFileAgentRequest> startCalls() const;
    std::vector<hal::V1_0::YurnFileAgentRequest> cancelCalls() const;
    std::vector<hal::V1_0::YurnFileAgentUpload> uploadCalls() const;
    // Waits until op has been called at least n times in all; false after the timeout.
    bool waitForCalls(ServiceOp op, size_t n, int timeoutMs = 60000) const;

    // The wire faults of every call so far, one text each ("start: text3 has a null buffer").
    std::vector<std::string> wireFaults() const;

    // The callback of the latest initialize call that passed one, or null.
    ::android::sp<hal::V1_2::IKivsyshalCallback> latestCallback() const;

  private:
    // Counts the call; a transport failure when asked for or when the record had wire faults.
    ::android::hardware::Return<int32_t> answer(ServiceOp op, bool wireFault);

    mutable std::mutex mLock;
    mutable std::condition_variable mCalled;
    int32_t mAnswers[kServiceOpCount] = {};
    bool mFailTransport[kServiceOpCount] = {};
    size_t mCallCounts[kServiceOpCount] = {};
    std::vector<InitCall> mInitCalls;
    std::vector<hal::V1_0::YurnFileAgentRequest> mStartCalls;
    std::vector<hal::V1_0::YurnFileAgentRequest> mCancelCalls;
    std::vector<hal::V1_0::YurnFileAgentUpload> mUploadCalls;
    std::vector<std::string> mWireFaults;
};

// A V1_0 / V1_1 result record with the given fields.
hal::V1_0::YurnFileAgentResults makeResults(int32_t errorCode, uint32_t transactionId,
                                            const std::string& text1 = "",
                                            const std::string& text2 = "",
                                            const std::vector<uint8_t>& data = {},
                                            uint64_t number1 = 0);
hal::V1_1::YurnFileAgentResults_V1_1 makeResultsV1_1(int32_t errorCode, uint32_t transactionId,
                                                     const std::string& text1 = "",
                                                     const std::string& text2 = "",
                                                     const std::vector<uint8_t>& data = {},
                                                     const std::string& httpResp = "");

}  // namespace kivtest
