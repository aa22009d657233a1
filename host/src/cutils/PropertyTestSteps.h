#pragma once

// The test steps of <cutils/HostProperties.h>: the points of a write and of a read at which a
// test may kill the writer or run a hook. Writers and readers call reachWriteStep() and
// reachReadStep() at each step; while no test armed one, a step costs one relaxed load.

#include <cutils/HostProperties.h>

#include <atomic>

struct prop_info;

namespace android {
namespace host {
namespace details {

class PropertyArea;

// The read step armed by onPropertyReadStep(), 0 when none.
extern std::atomic<int> gArmedReadStep __attribute__((visibility("hidden")));

// A writer reached `step`: the kill point or the write hook armed for it takes effect.
void reachWriteStep(PropertyWriteStep step);

// Out of line: runs the read hook armed for `step` if the property read is the hook's.
void readStepArmed(PropertyReadStep step, const PropertyArea& area, const prop_info& pi);

inline void reachReadStep(PropertyReadStep step, const PropertyArea& area, const prop_info& pi) {
    if (gArmedReadStep.load(std::memory_order_relaxed) == 0) return;  // the common case
    readStepArmed(step, area, pi);
}

}  // namespace details
}  // namespace host
}  // namespace android
