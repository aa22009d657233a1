#pragma once

// A ReferenceKivsyshal over a fresh TempTree, with a RecordingCallback registered, and short
// forms of the service's operations that check the transport before returning the answer.

#include <gtest/gtest.h>
#include <kivsyshal_reference/ReferenceKivsyshal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "recording_callback.h"
#include "temp_tree.h"

namespace kivtest {

using ReferenceKivsyshal = hal::V1_2::implementation::ReferenceKivsyshal;

// Counts the chunks that the service reports written, so that a test can wait for a transfer
// to be under way.
class ProgressWatch {
  public:
    void record(uint64_t bytesWritten);
    // Waits until some transfer has written at least `bytes`.
    bool waitForBytes(uint64_t bytes, std::chrono::milliseconds timeout = kResultTimeout);

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    uint64_t mMostWritten = 0;
};

class ServiceTest : public ::testing::Test {
  protected:
    // Fast: no pacing, small chunks, so that a few kilobytes span several of them.
    static ReferenceKivsyshal::Options fastOptions();
    // Slow: a pause between chunks far longer than any test, so that a transfer of more than
    // one chunk stays under way until it is cancelled or the service stops.
    ReferenceKivsyshal::Options slowOptions(unsigned workers = 1);

    void SetUp() override { startService(fastOptions()); }
    void TearDown() override;

    // Replaces the service by a new one over the same tree, with the recorder registered.
    void startService(ReferenceKivsyshal::Options options);

    int32_t initialize(const ::android::sp<hal::V1_2::IKivsyshalCallback>& callback);
    int32_t startDownload(uint32_t transactionId, const std::string& source,
                          const std::string& destination);
    int32_t cancel(uint32_t transactionId);
    int32_t upload(const std::string& destination, const std::vector<uint8_t>& bytes);
    int32_t upload(const std::string& destination, const std::vector<uint8_t>& bytes,
                   int32_t dataLen);

    TempTree mTree;
    ProgressWatch mProgress;
    ::android::sp<RecordingCallback> mRecorder = new RecordingCallback();
    ::android::sp<ReferenceKivsyshal> mService;
};

// The status line that goes with a result code.
std::string statusLineFor(int32_t code);

}  // namespace kivtest
