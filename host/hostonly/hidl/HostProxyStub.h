#pragma once

// Host only: the contract between the transport and the generated-code equivalents of a HAL
// package: what a stub serves a call with (InterfaceInfo), what a proxy calls through
// (RemoteRef), and interface references in calls.

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/HostWireEncoding.h>
#include <stdint.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <string>
#include <vector>

namespace android {
namespace hardware {
namespace host {

// One end of a connection to another process; the transport keeps what it holds.
class Connection : public RefBase {
  protected:
    Connection() = default;
    ~Connection() override = default;
};

// Serves calls of one interface on an object of this process: reads the arguments from `in`,
// calls `target`, writes the answer into `reply`. Returns OK or the status the caller's
// Return gets (BAD_VALUE for arguments that fail decoding, UNKNOWN_TRANSACTION for an unknown
// code).
using Dispatch = status_t (*)(const sp<hidl::base::V1_0::IBase>& target, int32_t code,
                              WireReader& in, WireWriter* reply, const sp<Connection>& connection);
// Makes the proxy of the peer's object `handle` on `connection`.
using MakeProxy = sp<hidl::base::V1_0::IBase> (*)(const sp<Connection>& connection,
                                                  uint32_t handle);

struct InterfaceInfo {
    const char* descriptor;
    Dispatch dispatch;
    MakeProxy makeProxy;
};

// Finds the InterfaceInfo of a descriptor; null for one the package does not know.
using InterfaceLookup = const InterfaceInfo* (*)(const std::string& descriptor);

// A proxy's side of a connection: what it calls through and what it is called there.
struct RemoteRef {
    sp<Connection> connection;
    uint32_t handle;
};

// Sends a call to the peer's object and waits for its reply, whose payload goes to `reply`.
// OK, the status the peer answered, DEAD_OBJECT once the connection has ended (also for a call
// in flight at that moment), FAILED_TRANSACTION for a call over kMaxTransactionBytes.
status_t transact(const RemoteRef& remote, int32_t code, const WireWriter& request,
                  std::vector<uint8_t>* reply);

// Sends a one-way call to the peer's object (a HIDL `oneway` method) and returns without
// waiting: OK once the call is on its way; DEAD_OBJECT once the connection has ended;
// FAILED_TRANSACTION for a call over kMaxTransactionBytes, from a process that forked off the
// connection's maker, or when the peer has not yet served the one-way calls sent before it
// (more than 512 KiB or 256 of them), as binder's full async buffer fails a call. One-way
// calls over one connection are served one at a time, in the order they were sent (so calls
// to one object arrive in order); each runs on a runtime thread of the peer, which reports no
// calling pid for it (getCallingPid() gives 0, as on binder) but the caller's uid. Nothing
// tells the caller whether the call succeeded.
status_t transactOneway(const RemoteRef& remote, int32_t code, const WireWriter& request);

// Writes a reference to `object` (null allowed) into `out`, exporting it on `connection` so
// that the peer's calls on it reach it. BAD_VALUE for a proxy (only local objects are passed).
status_t writeInterface(WireWriter* out, const sp<Connection>& connection,
                        const sp<hidl::base::V1_0::IBase>& object, const InterfaceInfo& info);
// Reads a reference written by writeInterface on the other side: null, or the proxy of the
// peer's object (the same proxy while it lives). false when the bytes are not a reference.
bool readInterface(WireReader* in, const sp<Connection>& connection, const InterfaceInfo& info,
                   sp<hidl::base::V1_0::IBase>* object);

// linkToDeath and unlinkToDeath of a proxy: `recipient` is told, once, on a runtime thread,
// when the connection ends. false for a null recipient or a connection already ended.
bool linkToDeath(const RemoteRef& remote, const sp<hidl_death_recipient>& recipient,
                 uint64_t cookie, const wp<hidl::base::V1_0::IBase>& who);
bool unlinkToDeath(const RemoteRef& remote, const sp<hidl_death_recipient>& recipient);
// Pings the peer's object: OK or the transport's error.
status_t ping(const RemoteRef& remote);
// Called by a proxy's destructor: the peer may drop its object.
void releaseProxy(const RemoteRef& remote, const hidl::base::V1_0::IBase* proxy);
// Whether the connection has ended.
bool isDead(const RemoteRef& remote);

}  // namespace host
}  // namespace hardware
}  // namespace android
