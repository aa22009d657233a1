// The proxies' side of the transport: what the generated-code equivalents of a package call on
// a connection.

#include <hidl/HostProxyStub.h>

#include "RpcConnection.h"

namespace android {
namespace hardware {
namespace host {

using ::android::hidl::base::V1_0::IBase;

namespace {

// The cast is unchecked, so every Connection that reaches these functions must really be an
// RpcConnection. The raw pointer takes no reference; the caller's sp keeps the object alive during
// the call.
details::RpcConnection* impl(const sp<Connection>& connection) {
    return static_cast<details::RpcConnection*>(connection.get());
}

}  // namespace

status_t transact(const RemoteRef& remote, int32_t code, const WireWriter& request,
                  std::vector<uint8_t>* reply) {
    return impl(remote.connection)->call(remote.handle, code, request, reply);
}

status_t transactOneway(const RemoteRef& remote, int32_t code, const WireWriter& request) {
    return impl(remote.connection)->callOneway(remote.handle, code, request);
}

// Handle 0 stands for a null object. The handle is written only after the export succeeded, so an
// error return leaves `out` as it was.
status_t writeInterface(WireWriter* out, const sp<Connection>& connection, const sp<IBase>& object,
                        const InterfaceInfo& info) {
    if (object == nullptr) {
        out->writeUint32(0);
        return OK;
    }
    // Only an object that lives in this process can be exported; a proxy is refused here.
    if (object->isRemote()) return BAD_VALUE;
    uint32_t handle = 0;
    const status_t status = impl(connection)->exportObject(object, info, &handle);
    if (status != OK) return status;
    out->writeUint32(handle);
    return OK;
}

// False means that no handle could be read, and `*object` is then left untouched. A null object is
// a successful read of handle 0.
bool readInterface(WireReader* in, const sp<Connection>& connection, const InterfaceInfo& info,
                   sp<IBase>* object) {
    uint32_t handle = 0;
    if (!in->readUint32(&handle)) return false;
    *object = handle == 0 ? nullptr : impl(connection)->proxyFor(handle, info);
    return true;
}

// The handle is not passed on: a recipient is registered with the connection, not with one remote
// object.
bool linkToDeath(const RemoteRef& remote, const sp<hidl_death_recipient>& recipient,
                 uint64_t cookie, const wp<IBase>& who) {
    return impl(remote.connection)->link(recipient, cookie, who);
}

bool unlinkToDeath(const RemoteRef& remote, const sp<hidl_death_recipient>& recipient) {
    return impl(remote.connection)->unlink(recipient);
}

// Takes the same path as transact with an empty request; the reply's bytes are dropped and only
// the status counts.
status_t ping(const RemoteRef& remote) {
    WireWriter none;
    std::vector<uint8_t> reply;
    return impl(remote.connection)->call(remote.handle, kPingCode, none, &reply);
}

void releaseProxy(const RemoteRef& remote, const IBase* proxy) {
    impl(remote.connection)->releaseProxy(remote.handle, proxy);
}

// Death belongs to the connection, so all references that share one get the same answer.
bool isDead(const RemoteRef& remote) { return impl(remote.connection)->dead(); }

}  // namespace host
}  // namespace hardware
}  // namespace android
