// The calling process of the call a runtime thread serves.

#include <hidl/HostCallingIdentity.h>
#include <hwbinder/IPCThreadState.h>
#include <unistd.h>

#include "CallingContext.h"

namespace android {
namespace hardware {

namespace host {
namespace details {
namespace {
thread_local CallingContext tCalling;
}  // namespace

CallingScope::CallingScope(const CallingContext& context) : mOuter(tCalling) { tCalling = context; }
CallingScope::~CallingScope() { tCalling = mOuter; }

}  // namespace details

uint64_t callingClientId() { return details::tCalling.clientId; }
pid_t callingPid() { return details::tCalling.pid; }
uid_t callingUid() { return details::tCalling.uid; }

}  // namespace host

IPCThreadState* IPCThreadState::self() {
    // No state of its own: the transport keeps the calling context per thread.
    static IPCThreadState gState;
    return &gState;
}

// The sender of the message being served, as the kernel attached its credentials to that
// message; 0 for a one-way call, as binder gives. This process's own outside a remote call.
pid_t IPCThreadState::getCallingPid() const {
    return host::callingClientId() != 0 ? host::callingPid() : getpid();
}

// The sender's euid, as binder reports it (also for a one-way call).
uid_t IPCThreadState::getCallingUid() const {
    return host::callingClientId() != 0 ? host::callingUid() : getuid();
}

}  // namespace hardware
}  // namespace android
