#include <hidl/HidlTransportSupport.h>
#include <unistd.h>

namespace android {
namespace hardware {

void configureRpcThreadpool(size_t /*maxThreads*/, bool /*callerWillJoin*/) {}

void joinRpcThreadpool() {
    // Calls arrive directly on the host; the thread only has to stay. pause() returns after
    // each handled signal.
    for (;;) pause();
}

}  // namespace hardware
}  // namespace android
