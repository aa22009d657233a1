#pragma once

// Host only, for tests: faults and hooks of the transport, and a connection of a process to
// itself.

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HostProxyStub.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hardware {
namespace host {

// For tests: while `fail` is set, every thread the runtime would start fails to start, as in a
// process that is out of threads; what needed the thread fails with an error line.
void failThreadStarts(bool fail);

// For tests: `hook` (null for none) runs on every thread that sends a message to another
// process, right after it has taken that connection's send lock and before the first byte goes
// out, so that a test can make something happen in the middle of a send (a signal, say).
void onSendLocked(void (*hook)());

// For tests: connects this process to itself over a socket pair whose two ends are served by
// this process's runtime threads as two connections of their own: calls through `*toB` reach
// `rootB` (handle 0 of the second end, served with `infoB`), calls through `*toA` reach `rootA`.
// false when the pool cannot be started or the pair cannot be made.
bool connectToSelf(const sp<hidl::base::V1_0::IBase>& rootA, const InterfaceInfo* infoA,
                   const sp<hidl::base::V1_0::IBase>& rootB, const InterfaceInfo* infoB,
                   RemoteRef* toA, RemoteRef* toB);

}  // namespace host
}  // namespace hardware
}  // namespace android
