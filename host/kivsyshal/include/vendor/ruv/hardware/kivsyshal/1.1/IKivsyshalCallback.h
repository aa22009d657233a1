/*
 * Extends the 1.0 callback with a second pure virtual method that takes the longer 1.1 result
 * record; fagentCb stays pure too, so a concrete callback implements both.
 */
#pragma once

#include <vendor/ruv/hardware/kivsyshal/1.0/IKivsyshalCallback.h>
#include <vendor/ruv/hardware/kivsyshal/1.1/types.h>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_1 {

class IKivsyshalCallback : public V1_0::IKivsyshalCallback {
  public:
    virtual ::android::hardware::Return<void> fagentCb_V1_1(
            const YurnFileAgentResults_V1_1& results) = 0;

    KIVSYSHAL_INTERFACE_MEMBERS(IKivsyshalCallback);
};

}  // namespace V1_1
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
