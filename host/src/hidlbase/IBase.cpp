/*
 * Supplies the default answers of the root interface for an object that lives in this process.
 * Methods that take a callback run it before they return, some with temporaries, so a callback
 * that needs the data later must copy it. Death links are kept outside the object, in the table
 * keyed by its address: linkToDeath adds to it, unlinkToDeath removes from it and the destructor
 * clears what remains.
 */
#include <android/hidl/base/1.0/IBase.h>
#include <unistd.h>

#include "DeathLinks.h"

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

using ::android::hardware::hidl_array;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;

const char* IBase::descriptor = "android.hidl.base@1.0::IBase";

bool IBase::isRemote() const { return false; }

Return<void> IBase::interfaceChain(interfaceChain_cb _hidl_cb) {
    _hidl_cb(hidl_vec<hidl_string>{hidl_string(descriptor)});
    return Void();
}

Return<void> IBase::debug(const hidl_handle& /*fd*/, const hidl_vec<hidl_string>& /*options*/) {
    return Void();
}

Return<void> IBase::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    _hidl_cb(hidl_string(descriptor));
    return Void();
}

Return<void> IBase::getHashChain(getHashChain_cb _hidl_cb) {
    // The host keeps no interface hashes: one all-zero hash for the one interface.
    _hidl_cb(hidl_vec<hidl_array<uint8_t, 32>>(1));
    return Void();
}

Return<void> IBase::setHALInstrumentation() { return Void(); }

// A null recipient is refused. Linking the same recipient twice stores two links, each with its
// cookie, and one unlinkToDeath removes both.
Return<bool> IBase::linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) {
    if (recipient == nullptr) return false;
    ::android::hardware::details::addDeathLink(this, recipient, cookie, wp<IBase>(this));
    return true;
}

Return<void> IBase::ping() { return Void(); }

Return<void> IBase::getDebugInfo(getDebugInfo_cb _hidl_cb) {
    DebugInfo info;
    info.pid = static_cast<int32_t>(getpid());
    info.ptr = 0;
    // A pointer of eight bytes gives IS_64BIT, any other size IS_32BIT.
    info.arch = sizeof(void*) == 8 ? DebugInfo::Architecture::IS_64BIT
                                   : DebugInfo::Architecture::IS_32BIT;
    _hidl_cb(info);
    return Void();
}

Return<void> IBase::notifySyspropsChanged() { return Void(); }

Return<bool> IBase::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
    return ::android::hardware::details::removeDeathLinks(this, recipient);
}

sp<IBase> IBase::castFrom(const sp<IBase>& parent) { return parent; }

// The links taken are dropped unsent: destroying an object in its own process notifies nobody.
IBase::~IBase() {
    // Links must not pass to a later object at the same address.
    ::android::hardware::details::takeDeathLinks(this);
}

}  // namespace V1_0
}  // namespace base
}  // namespace hidl
}  // namespace android
