// The calling process of the call a runtime thread serves.

#include <hidl/HostTransport.h>
#include <hwbinder/IPCThreadState.h>
#include <stdio.h>
#include <unistd.h>

namespace android {
namespace hardware {

namespace {

// The effective uid of process `pid` from /proc; (uid_t)-1 when it cannot be read. The caller
// waits for the reply of the call being served, so its process is the one of that call unless
// it was killed meanwhile.
uid_t effectiveUidOf(pid_t pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    FILE* status = fopen(path, "re");
    if (status == nullptr) return static_cast<uid_t>(-1);
    uid_t result = static_cast<uid_t>(-1);
    char line[256];
    while (fgets(line, sizeof(line), status) != nullptr) {
        unsigned real = 0;
        unsigned effective = 0;
        if (sscanf(line, "Uid: %u %u", &real, &effective) == 2) {
            result = static_cast<uid_t>(effective);
            break;
        }
    }
    fclose(status);
    return result;
}

}  // namespace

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
    const pid_t caller = host::callingPid();
    return caller != 0 ? effectiveUidOf(caller) : getuid();
}

}  // namespace hardware
}  // namespace android
