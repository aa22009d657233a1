#pragma once

#include <vendor/ruv/hardware/kivsyshal/1.1/IKivsyshalCallback.h>

#include <string>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_2 {

class IKivsyshalCallback : public V1_1::IKivsyshalCallback {
  public:
    // As generated HIDL code has them: the descriptor, casts from the interface itself and from
    // each ancestor (a cast may fail in transport, so it gives a Return), service lookup
    // (tryGetService does not wait for a service to start) and registration.
    static const char* descriptor;
    static ::android::hardware::Return<::android::sp<IKivsyshalCallback>> castFrom(
            const ::android::sp<IKivsyshalCallback>& parent, bool emitError = false);
    static ::android::hardware::Return<::android::sp<IKivsyshalCallback>> castFrom(
            const ::android::sp<V1_1::IKivsyshalCallback>& parent, bool emitError = false);
    static ::android::hardware::Return<::android::sp<IKivsyshalCallback>> castFrom(
            const ::android::sp<V1_0::IKivsyshalCallback>& parent, bool emitError = false);
    static ::android::hardware::Return<::android::sp<IKivsyshalCallback>> castFrom(
            const ::android::sp<::android::hidl::base::V1_0::IBase>& parent,
            bool emitError = false);
    static ::android::sp<IKivsyshalCallback> tryGetService(
            const std::string& serviceName = "default", bool getStub = false);
    static ::android::sp<IKivsyshalCallback> tryGetService(const char serviceName[],
                                                           bool getStub = false) {
        return tryGetService(std::string(serviceName != nullptr ? serviceName : ""), getStub);
    }
    static ::android::sp<IKivsyshalCallback> tryGetService(
            const ::android::hardware::hidl_string& serviceName, bool getStub = false) {
        return tryGetService(std::string(serviceName.c_str()), getStub);
    }
    static ::android::sp<IKivsyshalCallback> tryGetService(bool getStub) {
        return tryGetService("default", getStub);
    }
    static ::android::sp<IKivsyshalCallback> getService(const std::string& serviceName = "default",
                                                        bool getStub = false);
    static ::android::sp<IKivsyshalCallback> getService(const char serviceName[],
                                                        bool getStub = false) {
        return getService(std::string(serviceName != nullptr ? serviceName : ""), getStub);
    }
    static ::android::sp<IKivsyshalCallback> getService(
            const ::android::hardware::hidl_string& serviceName, bool getStub = false) {
        return getService(std::string(serviceName.c_str()), getStub);
    }
    static ::android::sp<IKivsyshalCallback> getService(bool getStub) {
        return getService("default", getStub);
    }
    __attribute__((warn_unused_result)) ::android::status_t registerAsService(
            const std::string& serviceName = "default");
    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;
    ~IKivsyshalCallback() override;
};

}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
