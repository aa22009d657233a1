// Descriptors, registration and lookup of the package's interfaces, as generated HIDL code
// provides them, on top of the host service registry.

#include <hidl/HostServiceManagement.h>
#include <hidl/HostTransport.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>
#include <vendor/ruv/hardware/kivsyshal/HostRemote.h>

#include <string>
#include <vector>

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

// Ends the recursion of the macro below: IBase contributes its own descriptor and has no parent to
// ask. The primary template has no body, so using an interface without a specialization breaks the
// build.
template <>
std::vector<std::string> chainOf<IBase>() {
    return {IBase::descriptor};
}

// Puts the interface's own descriptor first and appends the parent's whole chain. For
// V1_2::IKivsyshal this gives the 1.2, 1.1 and 1.0 descriptors and then that of IBase, four
// entries.
#define KIVSYSHAL_CHAIN(I, PARENT)                            \
    template <>                                               \
    std::vector<std::string> chainOf<I>() {                   \
        std::vector<std::string> chain{I::descriptor};        \
        for (auto& d : chainOf<PARENT>()) chain.push_back(d); \
        return chain;                                         \
    }

namespace kv = ::vendor::ruv::hardware::kivsyshal;
// Parents come before the interfaces that extend them: each expansion calls chainOf<PARENT>, and a
// specialization has to be declared before its first use.
KIVSYSHAL_CHAIN(kv::V1_0::IKivsyshal, IBase)
KIVSYSHAL_CHAIN(kv::V1_1::IKivsyshal, kv::V1_0::IKivsyshal)
KIVSYSHAL_CHAIN(kv::V1_2::IKivsyshal, kv::V1_1::IKivsyshal)
KIVSYSHAL_CHAIN(kv::V1_0::IKivsyshalCallback, IBase)
KIVSYSHAL_CHAIN(kv::V1_1::IKivsyshalCallback, kv::V1_0::IKivsyshalCallback)
KIVSYSHAL_CHAIN(kv::V1_2::IKivsyshalCallback, kv::V1_1::IKivsyshalCallback)
#undef KIVSYSHAL_CHAIN

// The stub through which other processes reach a registered object of interface I; null for the
// interfaces that the package serves only inside a process.
template <typename I>
const ::android::hardware::host::InterfaceInfo* servedAs() {
    return nullptr;
}
// Matches this exact type only. The 1.0 and 1.1 interfaces keep the null of the general template,
// although a 1.2 object derives from them.
template <>
const ::android::hardware::host::InterfaceInfo* servedAs<kv::V1_2::IKivsyshal>() {
    return &kv::remote::kKivsyshalInfo;
}
template <>
const ::android::hardware::host::InterfaceInfo* servedAs<kv::V1_2::IKivsyshalCallback>() {
    return &kv::remote::kCallbackInfo;
}

// Registers in this process, and serves other processes too when the thread pool is configured.
template <typename I>
::android::status_t registerAs(I* object, const std::string& name) {
    // The chain and the stub follow I, the class whose registerAsService runs, not the object's
    // most derived type: run for V1_1::IKivsyshal, this passes three descriptors and a null stub.
    // The temporary sp takes a strong reference, so the caller should already hold one; if this
    // were the only one and addService kept none, the object would be deleted at the end of the
    // statement.
    return ::android::hardware::host::addService(sp<IBase>(object), chainOf<I>(), name,
                                                 servedAs<I>());
}

// A service of this process is the object itself; otherwise the proxy of another process's.
// The host's lookup never waits for a service to start, so getService and tryGetService agree.
template <typename I>
sp<I> find(const std::string& name) {
    return sp<I>(dynamic_cast<I*>(
            ::android::hardware::host::findService(I::descriptor, name, kv::remote::lookupInterface)
                    .get()));
}

// Every object of the package is local or a proxy of this process, so a cast is a dynamic_cast
// and never fails in transport: null when the object is not an I.
template <typename I, typename P>
Return<sp<I>> castTo(const sp<P>& parent) {
    return sp<I>(dynamic_cast<I*>(parent.get()));
}

}  // namespace

#define KIVSYSHAL_CAST(NS, I, P)                                                 \
    Return<sp<NS::I>> NS::I::castFrom(const sp<P>& parent, bool /*emitError*/) { \
        return castTo<NS::I>(parent);                                            \
    }

#define KIVSYSHAL_DEFINE_INTERFACE(NS, I, DESCRIPTOR)                                  \
    const char* NS::I::descriptor = DESCRIPTOR;                                        \
    KIVSYSHAL_CAST(NS, I, NS::I)                                                       \
    KIVSYSHAL_CAST(NS, I, IBase)                                                       \
    sp<NS::I> NS::I::getService(const std::string& serviceName, bool /*getStub*/) {    \
        return find<NS::I>(serviceName);                                               \
    }                                                                                  \
    sp<NS::I> NS::I::tryGetService(const std::string& serviceName, bool /*getStub*/) { \
        return find<NS::I>(serviceName);                                               \
    }                                                                                  \
    ::android::status_t NS::I::registerAsService(const std::string& serviceName) {     \
        return registerAs<NS::I>(this, serviceName);                                   \
    }                                                                                  \
    Return<void> NS::I::interfaceChain(interfaceChain_cb _hidl_cb) {                   \
        std::vector<hidl_string> chain;                                                \
        for (const auto& d : chainOf<NS::I>()) chain.emplace_back(d);                  \
        _hidl_cb(hidl_vec<hidl_string>(chain));                                        \
        return Void();                                                                 \
    }                                                                                  \
    Return<void> NS::I::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {         \
        _hidl_cb(hidl_string(descriptor));                                             \
        return Void();                                                                 \
    }                                                                                  \
    NS::I::~I() = default;

// These stand outside the unnamed namespace because members must be defined in a namespace that
// encloses their class. A new interface needs a line here, without which its descriptor and
// members stay undefined at link time, and a KIVSYSHAL_CHAIN line above. The descriptors are
// pointers to literals, set before any dynamic initialization runs.
KIVSYSHAL_DEFINE_INTERFACE(kv::V1_0, IKivsyshal, "vendor.ruv.hardware.kivsyshal@1.0::IKivsyshal")
KIVSYSHAL_DEFINE_INTERFACE(kv::V1_1, IKivsyshal, "vendor.ruv.hardware.kivsyshal@1.1::IKivsyshal")
KIVSYSHAL_DEFINE_INTERFACE(kv::V1_2, IKivsyshal, "vendor.ruv.hardware.kivsyshal@1.2::IKivsyshal")
KIVSYSHAL_DEFINE_INTERFACE(kv::V1_0, IKivsyshalCallback,
                           "vendor.ruv.hardware.kivsyshal@1.0::IKivsyshalCallback")
KIVSYSHAL_DEFINE_INTERFACE(kv::V1_1, IKivsyshalCallback,
                           "vendor.ruv.hardware.kivsyshal@1.1::IKivsyshalCallback")
KIVSYSHAL_DEFINE_INTERFACE(kv::V1_2, IKivsyshalCallback,
                           "vendor.ruv.hardware.kivsyshal@1.2::IKivsyshalCallback")

KIVSYSHAL_CAST(kv::V1_1, IKivsyshal, kv::V1_0::IKivsyshal)
KIVSYSHAL_CAST(kv::V1_2, IKivsyshal, kv::V1_1::IKivsyshal)
KIVSYSHAL_CAST(kv::V1_2, IKivsyshal, kv::V1_0::IKivsyshal)
KIVSYSHAL_CAST(kv::V1_1, IKivsyshalCallback, kv::V1_0::IKivsyshalCallback)
KIVSYSHAL_CAST(kv::V1_2, IKivsyshalCallback, kv::V1_1::IKivsyshalCallback)
KIVSYSHAL_CAST(kv::V1_2, IKivsyshalCallback, kv::V1_0::IKivsyshalCallback)
