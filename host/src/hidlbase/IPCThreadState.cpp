// The calling process of the call a runtime thread serves.

#include <hidl/HostTransport.h>
#include <hwbinder/IPCThreadState.h>
#include <unistd.h>

namespace android {
namespace hardware {

IPCThreadState* IPCThreadState::self() {
    // No state of its own: the transport keeps the calling context per thread.
    static IPCThreadState gState;
    return &gState;
}

pid_t IPCThreadState::getCallingPid() const {
    const pid_t caller = host::callingPid();
    return caller != 0 ? caller : getpid();
}

uid_t IPCThreadState::getCallingUid() const {
    // The peer's credentials taken when its connection was accepted, as binder reports the
    // caller's euid.
    return host::callingPid() != 0 ? host::callingUid() : getuid();
}

}  // namespace hardware
}  // namespace android
