#pragma once

#include <vendor/ruv/hardware/kivsyshal/1.1/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

#include <string>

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

    // As generated HIDL code has them: the descriptor, casts from the interface itself and from
    // each ancestor (a cast may fail in transport, so it gives a Return), service lookup
    // (tryGetService does not wait for a service to start) and registration.
    static const char* descriptor;
    static ::android::hardware::Return<::android::sp<IKivsyshal>> castFrom(
            const ::android::sp<IKivsyshal>& parent, bool emitError = false);
    static ::android::hardware::Return<::android::sp<IKivsyshal>> castFrom(
            const ::android::sp<V1_1::IKivsyshal>& parent, bool emitError = false);
    static ::android::hardware::Return<::android::sp<IKivsyshal>> castFrom(
            const ::android::sp<V1_0::IKivsyshal>& parent, bool emitError = false);
    static ::android::hardware::Return<::android::sp<IKivsyshal>> castFrom(
            const ::android::sp<::android::hidl::base::V1_0::IBase>& parent,
            bool emitError = false);
    static ::android::sp<IKivsyshal> tryGetService(const std::string& serviceName = "default",
                                                   bool getStub = false);
    static ::android::sp<IKivsyshal> tryGetService(const char serviceName[], bool getStub = false) {
        return tryGetService(std::string(serviceName != nullptr ? serviceName : ""), getStub);
    }
    static ::android::sp<IKivsyshal> tryGetService(
            const ::android::hardware::hidl_string& serviceName, bool getStub = false) {
        return tryGetService(std::string(serviceName.c_str()), getStub);
    }
    static ::android::sp<IKivsyshal> tryGetService(bool getStub) {
        return tryGetService("default", getStub);
    }
    static ::android::sp<IKivsyshal> getService(const std::string& serviceName = "default",
                                                bool getStub = false);
    static ::android::sp<IKivsyshal> getService(const char serviceName[], bool getStub = false) {
        return getService(std::string(serviceName != nullptr ? serviceName : ""), getStub);
    }
    static ::android::sp<IKivsyshal> getService(const ::android::hardware::hidl_string& serviceName,
                                                bool getStub = false) {
        return getService(std::string(serviceName.c_str()), getStub);
    }
    static ::android::sp<IKivsyshal> getService(bool getStub) {
        return getService("default", getStub);
    }
    __attribute__((warn_unused_result)) ::android::status_t registerAsService(
            const std::string& serviceName = "default");
    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;
    ~IKivsyshal() override;
};

}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
