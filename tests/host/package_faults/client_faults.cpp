// Mistakes that a device build of the generated package refuses, each compiled on its own with
// -DKIV_FAULT=N against exactly the include path the library has; with KIV_FAULT 0 the same
// code, written soundly, compiles. (The check that runs it: tests/host/CMakeLists.txt.)
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#if KIV_FAULT == 3
#include <vendor/ruv/hardware/kivsyshal/HostRemote.h>  // host only: not in the package
#endif

namespace kv = ::vendor::ruv::hardware::kivsyshal;

int use(const ::android::sp<::android::hidl::base::V1_0::IBase>& base, kv::V1_2::IKivsyshal* s) {
#if KIV_FAULT == 1
    // castFrom gives a Return, which has no ->.
    return kv::V1_2::IKivsyshal::castFrom(base)->isRemote() ? 1 : 0;
#elif KIV_FAULT == 2
    // registerAsService's status must be looked at.
    s->registerAsService("kivsyshal");
    return 0;
#else
    ::android::hardware::Return<::android::sp<kv::V1_2::IKivsyshal>> cast =
            kv::V1_2::IKivsyshal::castFrom(base);
    const ::android::sp<kv::V1_2::IKivsyshal> service = cast.withDefault(nullptr);
    return (service != nullptr ? 1 : 0) + (s->registerAsService("kivsyshal") == 0 ? 1 : 0);
#endif
}
