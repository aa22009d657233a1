#pragma once

// The caller of the call a thread serves (internal to the transport): set by the connection
// around each call it serves, read by IPCThreadState through <hidl/HostCallingIdentity.h>.

#include <stdint.h>
#include <sys/types.h>

namespace android {
namespace hardware {
namespace host {
namespace details {

struct CallingContext {
    uint64_t clientId = 0;  // the connection's number; 0 outside a remote call
    pid_t pid = 0;          // 0 for a one-way call
    uid_t uid = 0;
};

// Makes `context` this thread's calling context for its life, and the outer one again after.
class CallingScope {
  public:
    explicit CallingScope(const CallingContext& context);
    ~CallingScope();
    CallingScope(const CallingScope&) = delete;
    CallingScope& operator=(const CallingScope&) = delete;

  private:
    const CallingContext mOuter;
};

}  // namespace details
}  // namespace host
}  // namespace hardware
}  // namespace android
