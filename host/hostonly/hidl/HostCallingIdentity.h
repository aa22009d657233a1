#pragma once

// Host only: who made the call that a runtime thread serves (what
// IPCThreadState::getCallingPid and getCallingUid report).

#include <stdint.h>
#include <sys/types.h>

namespace android {
namespace hardware {
namespace host {

// While a runtime thread serves a call from another process: a number naming that caller's
// connection (never 0), the caller's process id and its user id, as the kernel attached them to
// that very message (SCM_CREDENTIALS); the pid is 0 for a one-way call. Only the process that
// made a connection may call over it: another's messages are refused before any service sees
// them. 0 for every other call.
uint64_t callingClientId();
pid_t callingPid();
uid_t callingUid();

}  // namespace host
}  // namespace hardware
}  // namespace android
