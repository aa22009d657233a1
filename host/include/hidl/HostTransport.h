#pragma once

// Host only: the transport between processes, for the generated-code equivalents of a HAL
// package (their proxies and stubs) and for host tools.
//
// A process that configured its thread pool (configureRpcThreadpool) and then registers a
// service serves it through an AF_UNIX SOCK_SEQPACKET socket in the host runtime folder, named
// by descriptor and instance. Another process's getService connects to it and gets a proxy.
// Each connection carries calls both ways: interface objects passed in a call (a client's
// callback) are exported on that connection, and the peer's proxy of them calls back over it.
//
// One message per call or reply (<hidl/HostWireFormat.h>): a WireHeader, then the payload,
// which is each argument in turn: a record's fixed-layout bytes (pointers sent as zero) followed by
// the bytes of each of its strings with their NUL and of each of its vectors, in field order; a
// 32-bit handle for an interface reference (0 for null); a 32-bit integer for a number. A message
// of more than kRecordBytes travels as several records, sent and received back to back.
//
// The receiver checks every length and terminator against the bytes that arrived before it
// uses any of them; a call that fails a check is answered BAD_VALUE without reaching the
// service, and a message whose framing is wrong closes the connection.

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/HostWireFormat.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <string>
#include <vector>

namespace android {
namespace hardware {
namespace host {

// Where a record keeps a string or a vector of bytes: their bytes travel after the record.
struct EmbeddedField {
    enum Kind : uint32_t { kString, kByteVector };
    uint32_t offset;
    Kind kind;
};

struct RecordLayout {
    uint32_t size;  // sizeof the record; a multiple of 8
    const EmbeddedField* fields;
    uint32_t fieldCount;
};

// Storage for a record decoded by WireReader::readRecord. Its strings and vectors point into
// the message and own nothing; it is never destroyed, so it must not outlive the message.
template <typename T>
struct WireRecord {
    alignas(T) unsigned char bytes[sizeof(T)];
    const T& get() const { return *reinterpret_cast<const T*>(bytes); }
};

// Builds a payload.
class WireWriter {
  public:
    WireWriter() { mBytes.reserve(512); }

    // Appends the record and its embedded buffers. BAD_VALUE, and nothing appended, for a
    // string whose c_str() is null or a vector with elements and a null buffer.
    status_t writeRecord(const void* record, const RecordLayout& layout);
    void writeInt32(int32_t value) { append(&value, sizeof(value)); }
    void writeUint32(uint32_t value) { append(&value, sizeof(value)); }

    const uint8_t* data() const { return mBytes.data(); }
    size_t size() const { return mBytes.size(); }
    void clear() { mBytes.clear(); }

  private:
    void append(const void* bytes, size_t size);

    std::vector<uint8_t> mBytes;
};

// Reads a payload front to back. Every read checks the bytes that remain first; after a failed
// read the reader stays failed.
class WireReader {
  public:
    WireReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    // Copies the record's fixed bytes into `out` (layout.size bytes, 8-byte aligned) and points
    // each string and vector at its bytes in the message. false when a length runs past the
    // message or a string lacks its NUL.
    bool readRecord(void* out, const RecordLayout& layout);
    bool readInt32(int32_t* value) { return read(value, sizeof(*value)); }
    bool readUint32(uint32_t* value) { return read(value, sizeof(*value)); }
    // Whether every byte was read and no read failed.
    bool atEnd() const { return !mFailed && mPos == mSize; }

  private:
    bool read(void* out, size_t size);

    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
    bool mFailed = false;
};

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

// Serves `service`, registered in this process as instance `name` of `descriptors` (most
// derived first), to other processes when the thread pool is configured; OK at once when it is
// not. A socket of a process that died is replaced; one that a live process serves is not
// (ALREADY_EXISTS). Registering again in this process serves the new object on the same
// sockets.
status_t serveService(const sp<hidl::base::V1_0::IBase>& service, const InterfaceInfo& info,
                      const std::vector<std::string>& descriptors, const std::string& name);
// Stops serving `service` to new clients and removes its sockets. Connected clients stay.
void stopServing(const sp<hidl::base::V1_0::IBase>& service);

// The service manager's composition of both registries (ServiceManagement.cpp): registers
// `service` in this process (see registerService) and, when `served` is given and the thread
// pool is configured, serves it to other processes; a failure to serve undoes the
// registration.
status_t addService(const sp<hidl::base::V1_0::IBase>& service,
                    const std::vector<std::string>& descriptors, const std::string& name,
                    const InterfaceInfo* served);
// The service registered in this process as instance `name` of `descriptor` (the object
// itself), else the proxy of the one another process serves, else null.
sp<hidl::base::V1_0::IBase> findService(const std::string& descriptor, const std::string& name,
                                        InterfaceLookup lookup);

// The service that another process serves as instance `name` of `descriptor`, as a proxy made
// by the InterfaceInfo that `lookup` finds for the service's most derived descriptor; null at
// once when no live process serves it.
sp<hidl::base::V1_0::IBase> getRemoteService(const std::string& descriptor, const std::string& name,
                                             InterfaceLookup lookup);

// While a runtime thread serves a call from another process: a number naming that caller's
// connection (never 0), the caller's process id and its user id, as the kernel attached them to
// that very message (SCM_CREDENTIALS); the pid is 0 for a one-way call. Only the process that
// made a connection may call over it: another's messages are refused before any service sees
// them. 0 for every other call.
uint64_t callingClientId();
pid_t callingPid();
uid_t callingUid();

// For tests: while `fail` is set, every thread the runtime would start fails to start, as in a
// process that is out of threads; what needed the thread fails with an error line.
void failThreadStarts(bool fail);

// For tests: `hook` (null for none) runs on every thread that sends a message to another
// process, right after it has taken that connection's send lock and before the first byte goes
// out, so that a test can make something happen in the middle of a send (a signal, say).
void onSendLocked(void (*hook)());

// For tests: connects this process to itself over a socket pair whose two ends are served by
// this process's runtime threads as two connections of their own: calls through `*toB` reach
// `rootB` (handle 0 of the second end, served with `infoB`), calls through `*toA` reach `rootA`.
// false when the pool cannot be started or the pair cannot be made.
bool connectToSelf(const sp<hidl::base::V1_0::IBase>& rootA, const InterfaceInfo* infoA,
                   const sp<hidl::base::V1_0::IBase>& rootB, const InterfaceInfo* infoB,
                   RemoteRef* toA, RemoteRef* toB);

// The path of the socket of instance `name` of `descriptor` in runtime folder `dir`.
std::string socketPath(const std::string& dir, const std::string& descriptor,
                       const std::string& name);

}  // namespace host
}  // namespace hardware
}  // namespace android
