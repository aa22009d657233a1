// Starting a thread of the runtime, with the fault hook of <hidl/HostTransport.h>.

#define LOG_TAG "HidlTransport"

#include "RuntimeThread.h"

#include <hidl/HostTransportTesting.h>
#include <log/log.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

namespace android {
namespace hardware {

namespace {

// Set by tests only; read by every thread that starts a runtime thread.
std::atomic<bool> gFailThreadStarts{false};

}  // namespace

namespace host {

void failThreadStarts(bool fail) { gFailThreadStarts.store(fail); }

}  // namespace host

namespace details {

bool startRuntimeThread(const char* role, std::function<void()> body) {
    if (gFailThreadStarts.load()) {
        ALOGE("cannot start a thread for %s: %s", role, "thread creation disabled for a test");
        return false;
    }
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error& error) {
        ALOGE("cannot start a thread for %s: %s", role, error.what());
        return false;
    }
}

}  // namespace details
}  // namespace hardware
}  // namespace android
