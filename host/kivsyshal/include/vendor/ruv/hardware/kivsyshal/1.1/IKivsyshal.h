#pragma once

#include <vendor/ruv/hardware/kivsyshal/1.0/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/1.1/types.h>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_1 {

class IKivsyshal : public V1_0::IKivsyshal {
    KIVSYSHAL_INTERFACE_MEMBERS(IKivsyshal);
};

}  // namespace V1_1
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
