#pragma once

#include <vendor/ruv/hardware/kivsyshal/1.0/types.h>
#include <vendor/ruv/hardware/kivsyshal/InterfaceSupport.h>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_0 {

// The system HAL service. Its operations of this version are not used by the library and are
// left out of the host package, so a fake service implements only what the library calls.
class IKivsyshal : public ::android::hidl::base::V1_0::IBase {
    KIVSYSHAL_INTERFACE_MEMBERS(IKivsyshal);
};

}  // namespace V1_0
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
