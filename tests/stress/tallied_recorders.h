#pragma once

// Two client callbacks that feed ResultRecorder slots 0 and 1 and count every result that reaches
// either of them, so that a test can wait for a total across both.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kiv_file_agent.h"
#include "result_recorder.h"

namespace kivtest {

class TalliedRecorders {
  public:
    static constexpr int kCount = 2;

    // The callback that records into slot `index` (0 or 1) and counts.
    static kivfagent_result_cb callbackFor(int index);
    // Empties both slots and the count.
    static void reset();
    // Waits until at least n results have arrived in both slots together; false after the
    // timeout.
    static bool waitForTotal(size_t n, int timeoutMs = 30000);
    static size_t total();
    // The results of both slots, slot 0 first.
    static std::vector<RecordedResult> all();
};

}  // namespace kivtest
