#pragma once

#include <vendor/ruv/hardware/kivsyshal/1.0/types.h>
#include <vendor/ruv/hardware/kivsyshal/InterfaceSupport.h>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_0 {

// Implemented by clients; the service reports the outcome of each transfer through it.
class IKivsyshalCallback : public ::android::hidl::base::V1_0::IBase {
  public:
    virtual ::android::hardware::Return<void> fagentCb(const YurnFileAgentResults& results) = 0;

    KIVSYSHAL_INTERFACE_MEMBERS(IKivsyshalCallback);
};

}  // namespace V1_0
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
