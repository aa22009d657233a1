#pragma once

// The calling thread's view of the call it serves, for a service's own code: which process made
// the call being served.
//
// Host: while a runtime thread serves a call from another process, the caller's process id and
// effective user id; on any other thread (a call made inside this process is direct, and runs on
// the caller's thread) the process's own.

#include <sys/types.h>

namespace android {
namespace hardware {

class IPCThreadState {
  public:
    // The calling thread's object; never null. Not to be kept for use on another thread.
    static IPCThreadState* self();

    pid_t getCallingPid() const;
    // The host transport serves only this user and root; when the caller's user can no longer
    // be told (its process ended during the call), (uid_t)-1, which matches no user.
    uid_t getCallingUid() const;

  private:
    IPCThreadState() = default;
};

}  // namespace hardware
}  // namespace android
