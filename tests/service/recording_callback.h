#pragma once

// A callback for driving a service directly: keeps a copy of every result it receives and lets
// a test wait, with a bound, for the one it expects.

#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kivtest {

namespace hal = ::vendor::ruv::hardware::kivsyshal;

struct ServiceResult {
    int32_t errorCode = 0;
    std::string text1;
    uint64_t number1 = 0;
    std::string text2;
    std::vector<uint8_t> data;
    uint64_t dataLen = 0;
    uint32_t transactionId = 0;
    std::string httpResp;
};

constexpr std::chrono::milliseconds kResultTimeout{60000};

class RecordingCallback : public hal::V1_2::IKivsyshalCallback {
  public:
    ::android::hardware::Return<void> fagentCb(
            const hal::V1_0::YurnFileAgentResults& results) override;
    ::android::hardware::Return<void> fagentCb_V1_1(
            const hal::V1_1::YurnFileAgentResults_V1_1& results) override;

    // Runs inside fagentCb_V1_1, on the service's thread, after the result is recorded.
    void setOnResult(std::function<void(const ServiceResult&)> onResult);

    std::vector<ServiceResult> results() const;
    // Calls of the version 1.0 operation, which the service is not to use.
    size_t v1_0Calls() const;
    // The result of `transactionId` for destination `text1`, once it arrived; nullopt when it
    // did not within `timeout`.
    std::optional<ServiceResult> waitFor(uint32_t transactionId, const std::string& text1,
                                         std::chrono::milliseconds timeout = kResultTimeout);
    bool waitForCount(size_t count, std::chrono::milliseconds timeout = kResultTimeout);

  private:
    mutable std::mutex mLock;
    std::condition_variable mArrived;
    std::vector<ServiceResult> mResults;
    size_t mV1_0Calls = 0;
    std::function<void(const ServiceResult&)> mOnResult;
};

}  // namespace kivtest
