#pragma once

#include <vendor/ruv/hardware/kivsyshal/1.1/IKivsyshalCallback.h>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_2 {

class IKivsyshalCallback : public V1_1::IKivsyshalCallback {
    KIVSYSHAL_INTERFACE_MEMBERS(IKivsyshalCallback);
};

}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
