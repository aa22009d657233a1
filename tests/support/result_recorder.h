#pragma once

// Records the results that reach a client callback. The callback of the C interface carries no
// context, so each recorder slot has a function of its own: callbackFor(slot).

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kiv_file_agent.h"

namespace kivtest {

// A deep copy of one kivfagent_result, taken inside the callback.
struct RecordedResult {
    int32_t errorCode = 0;
    std::string text1;
    bool text1AllZeroTail = true;  // every byte of text1 behind its NUL is zero
    uint64_t number1 = 0;
    bool dataNull = true;
    std::vector<uint8_t> data;
    uint64_t dataLen = 0;
    std::optional<std::string> text2;  // nullopt: the pointer was null
    uint32_t transactionId = 0;
    std::optional<std::string> httpResp;  // nullopt: the pointer was null
    pthread_t thread{};                   // the thread the callback ran on
};

class ResultRecorder {
  public:
    static constexpr int kSlots = 4;
    // The recorder behind slot 0..kSlots-1 and the callback that feeds it.
    static ResultRecorder& slot(int index);
    static kivfagent_result_cb callbackFor(int index);
    // Empties every slot.
    static void resetAll();

    std::vector<RecordedResult> results() const;
    size_t count() const;
    // Waits until at least n results arrived; false after the timeout.
    bool waitForCount(size_t n, int timeoutMs = 60000) const;
    void record(const kivfagent_result& result);
    void clear();

  private:
    mutable std::mutex mLock;
    mutable std::condition_variable mArrived;
    std::vector<RecordedResult> mResults;
};

}  // namespace kivtest
