// The test steps of <cutils/HostProperties.h>: kill points and hooks at each step of a write or
// a read (see PropertyTestSteps.h).

#include "PropertyTestSteps.h"

#include <signal.h>

#include <cstring>

#include "PropertyArea.h"

namespace android {
namespace host {
namespace details {

// Arming stores a step number here or in its write-side twin below, and the thread that reaches
// that step swaps the number back to 0 before it runs the hook. This state is the process's own
// memory, not the shared area, so a step must be armed in the process that is to reach it, or
// before the fork that creates that process.
std::atomic<int> gArmedReadStep{0};

namespace {

// A hook's function and cookie are stored before its step (release); whoever takes the step back
// to kNone (acquire) runs the hook, once.
std::atomic<int> gKillStep{0};
std::atomic<int> gArmedWriteStep{0};
std::atomic<void (*)(void*)> gWriteHook{nullptr};
std::atomic<void*> gWriteHookCookie{nullptr};
std::atomic<void (*)(void*)> gReadHook{nullptr};
std::atomic<void*> gReadHookCookie{nullptr};
std::atomic<const char*> gReadHookName{nullptr};

// The exchange comes before the call, so a hook that itself uses properties does not set itself
// off again. When two threads reach armed step 2 together, one changes 2 to 0 and the other finds
// 0 and returns.
void runHook(std::atomic<int>& armed, int step, std::atomic<void (*)(void*)>& hook,
             std::atomic<void*>& cookie) {
    int expected = step;
    if (armed.load(std::memory_order_relaxed) != step ||
        !armed.compare_exchange_strong(expected, 0, std::memory_order_acquire)) {
        return;
    }
    void (*function)(void*) = hook.load(std::memory_order_relaxed);
    if (function != nullptr) function(cookie.load(std::memory_order_relaxed));
}

}  // namespace

void reachWriteStep(PropertyWriteStep step) {
    // Tested first: with both armed for one step, the process dies and the hook does not run.
    if (gKillStep.load(std::memory_order_relaxed) == static_cast<int>(step)) raise(SIGKILL);
    if (gArmedWriteStep.load(std::memory_order_relaxed) == 0) return;
    runHook(gArmedWriteStep, static_cast<int>(step), gWriteHook, gWriteHookCookie);
}

__attribute__((noinline)) void readStepArmed(PropertyReadStep step, const PropertyArea& area,
                                             const prop_info& pi) {
    if (gArmedReadStep.load(std::memory_order_acquire) != static_cast<int>(step)) return;
    const char* only = gReadHookName.load(std::memory_order_relaxed);
    const char* name = area.nameOf(pi);
    // Decided before the step is taken back, so a read of another property leaves the hook armed.
    if (only != nullptr && (name == nullptr || strcmp(only, name) != 0)) return;
    runHook(gArmedReadStep, static_cast<int>(step), gReadHook, gReadHookCookie);
}

}  // namespace details

void killAtPropertyWriteStep(PropertyWriteStep step) {
    details::gKillStep.store(static_cast<int>(step), std::memory_order_relaxed);
}

void onPropertyWriteStep(PropertyWriteStep step, void (*hook)(void*), void* cookie) {
    using namespace details;
    gArmedWriteStep.store(0, std::memory_order_relaxed);
    gWriteHook.store(hook, std::memory_order_relaxed);
    gWriteHookCookie.store(cookie, std::memory_order_relaxed);
    gArmedWriteStep.store(hook != nullptr ? static_cast<int>(step) : 0, std::memory_order_release);
}

void onPropertyReadStep(PropertyReadStep step, const char* name, void (*hook)(void*),
                        void* cookie) {
    using namespace details;
    gArmedReadStep.store(0, std::memory_order_relaxed);
    // Only the pointer is kept: the caller's string must stay valid while the hook is armed.
    gReadHookName.store(name, std::memory_order_relaxed);
    gReadHook.store(hook, std::memory_order_relaxed);
    gReadHookCookie.store(cookie, std::memory_order_relaxed);
    gArmedReadStep.store(hook != nullptr ? static_cast<int>(step) : 0, std::memory_order_release);
}

}  // namespace host
}  // namespace android
