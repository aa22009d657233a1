// Who the call that this thread serves comes from. The host's form uses what the host transport
// vouches for per message (<hidl/HostCallingIdentity.h>, host only); a device service keys on
// the calling pid.

#include "CallingClient.h"

#include <hwbinder/IPCThreadState.h>
#include <unistd.h>

#if !defined(__ANDROID__)
#include <hidl/HostCallingIdentity.h>
#endif

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_2 {
namespace implementation {

uint64_t callingClient() {
#if defined(__ANDROID__)
    return static_cast<uint64_t>(::android::hardware::IPCThreadState::self()->getCallingPid());
#else
    const uint64_t connection = ::android::hardware::host::callingClientId();
    if (connection != 0) return connection;
    // A call made inside this process: its pid, marked so that no connection's number is
    // taken for it.
    constexpr uint64_t kInProcess = uint64_t{1} << 63;
    return kInProcess |
           static_cast<uint64_t>(::android::hardware::IPCThreadState::self()->getCallingPid());
#endif
}

}  // namespace implementation
}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
