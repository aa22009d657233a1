// Descriptors, registration and lookup of the package's interfaces, as generated HIDL code
// provides them, on top of the host service registry.

#include <string>
#include <vector>

#include <hidl/HostServiceManagement.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

namespace {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;

// The descriptors of I and of every interface it extends, most derived first.
template <typename I>
std::vector<std::string> chainOf();

template <>
std::vector<std::string> chainOf<IBase>() {
    return {IBase::descriptor};
}

#define KIVSYSHAL_CHAIN(I, PARENT)                   \
    template <>                                      \
    std::vector<std::string> chainOf<I>() {          \
        std::vector<std::string> chain{I::descriptor}; \
        for (auto& d : chainOf<PARENT>()) chain.push_back(d); \
        return chain;                                \
    }

namespace kv = ::vendor::ruv::hardware::kivsyshal;
KIVSYSHAL_CHAIN(kv::V1_0::IKivsyshal, IBase)
KIVSYSHAL_CHAIN(kv::V1_1::IKivsyshal, kv::V1_0::IKivsyshal)
KIVSYSHAL_CHAIN(kv::V1_2::IKivsyshal, kv::V1_1::IKivsyshal)
KIVSYSHAL_CHAIN(kv::V1_0::IKivsyshalCallback, IBase)
KIVSYSHAL_CHAIN(kv::V1_1::IKivsyshalCallback, kv::V1_0::IKivsyshalCallback)
KIVSYSHAL_CHAIN(kv::V1_2::IKivsyshalCallback, kv::V1_1::IKivsyshalCallback)
#undef KIVSYSHAL_CHAIN

}  // namespace

#define KIVSYSHAL_DEFINE_INTERFACE(NS, I, DESCRIPTOR)                                           \
    const char* NS::I::descriptor = DESCRIPTOR;                                                 \
    sp<NS::I> NS::I::castFrom(const sp<IBase>& base) {                                          \
        return sp<NS::I>(dynamic_cast<NS::I*>(base.get()));                                     \
    }                                                                                           \
    sp<NS::I> NS::I::getService(const std::string& serviceName, bool /*getStub*/) {            \
        return castFrom(::android::hardware::host::getService(descriptor, serviceName));       \
    }                                                                                           \
    ::android::status_t NS::I::registerAsService(const std::string& serviceName) {              \
        return ::android::hardware::host::registerService(sp<IBase>(this), chainOf<NS::I>(),   \
                                                          serviceName);                         \
    }                                                                                           \
    Return<void> NS::I::interfaceChain(interfaceChain_cb _hidl_cb) {                            \
        std::vector<hidl_string> chain;                                                         \
        for (const auto& d : chainOf<NS::I>()) chain.emplace_back(d);                           \
        _hidl_cb(hidl_vec<hidl_string>(chain));                                                 \
        return Void();                                                                          \
    }                                                                                           \
    Return<void> NS::I::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {                  \
        _hidl_cb(hidl_string(descriptor));                                                      \
        return Void();                                                                          \
    }                                                                                           \
    NS::I::~I() = default;

KIVSYSHAL_DEFINE_INTERFACE(kv::V1_0, IKivsyshal, "vendor.ruv.hardware.kivsyshal@1.0::IKivsyshal")
KIVSYSHAL_DEFINE_INTERFACE(kv::V1_1, IKivsyshal, "vendor.ruv.hardware.kivsyshal@1.1::IKivsyshal")
KIVSYSHAL_DEFINE_INTERFACE(kv::V1_2, IKivsyshal, "vendor.ruv.hardware.kivsyshal@1.2::IKivsyshal")
KIVSYSHAL_DEFINE_INTERFACE(kv::V1_0, IKivsyshalCallback,
                           "vendor.ruv.hardware.kivsyshal@1.0::IKivsyshalCallback")
KIVSYSHAL_DEFINE_INTERFACE(kv::V1_1, IKivsyshalCallback,
                           "vendor.ruv.hardware.kivsyshal@1.1::IKivsyshalCallback")
KIVSYSHAL_DEFINE_INTERFACE(kv::V1_2, IKivsyshalCallback,
                           "vendor.ruv.hardware.kivsyshal@1.2::IKivsyshalCallback")
