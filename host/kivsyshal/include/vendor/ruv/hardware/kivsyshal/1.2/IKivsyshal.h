/*
 * Declares the calls a client makes to the service: initialize hands over the callback, the others
 * pass a single 1.0 record, and every call answers an int32. All four are pure virtual, so a fake
 * service has to implement each of them.
 */
#pragma once

#include <vendor/ruv/hardware/kivsyshal/1.1/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_2 {

class IKivsyshal : public V1_1::IKivsyshal {
  public:
    virtual ::android::hardware::Return<int32_t> kivfagent_upload_request_sys_hal(
            const V1_0::YurnFileAgentUpload& upload) = 0;
    virtual ::android::hardware::Return<int32_t> kivfagent_initialize_sys_hal(
            const V1_0::YurnFileAgentInit& init,
            const ::android::sp<V1_2::IKivsyshalCallback>& callback) = 0;
    virtual ::android::hardware::Return<int32_t> kivfagent_start_download_sys_hal(
            const V1_0::YurnFileAgentRequest& request) = 0;
    // Takes the same record type as the start call, not a bare transactionId.
    virtual ::android::hardware::Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const V1_0::YurnFileAgentRequest& request) = 0;

    KIVSYSHAL_INTERFACE_MEMBERS(IKivsyshal);
};

}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
