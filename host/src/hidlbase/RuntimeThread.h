#pragma once

// Starting a thread of the runtime. A process may be out of threads (RLIMIT_NPROC, address
// space): that fails only what needed the thread, never the process.

#include <functional>

namespace android {
namespace hardware {
namespace details {

// Starts a detached thread that runs `body`. false, with an error line naming `role`, when the
// thread cannot be started; `body` is then destroyed without running.
__attribute__((visibility("hidden"))) bool startRuntimeThread(const char* role,
                                                              std::function<void()> body);

}  // namespace details
}  // namespace hardware
}  // namespace android
