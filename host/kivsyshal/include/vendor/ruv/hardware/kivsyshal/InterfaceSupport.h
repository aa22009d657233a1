#pragma once

// The members that every interface of the package carries, as generated HIDL code does:
// its descriptor, service lookup and registration, casting and the IBase answers that name it.

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/Errors.h>
#include <utils/StrongPointer.h>

#include <string>

#define KIVSYSHAL_INTERFACE_MEMBERS(I)                                                          \
  public:                                                                                       \
    static const char* descriptor;                                                              \
    static ::android::sp<I> getService(const std::string& serviceName = "default",              \
                                       bool getStub = false);                                   \
    static ::android::sp<I> castFrom(const ::android::sp<::android::hidl::base::V1_0::IBase>&); \
    ::android::status_t registerAsService(const std::string& serviceName = "default");          \
    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;      \
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb)      \
            override;                                                                           \
    ~I() override
