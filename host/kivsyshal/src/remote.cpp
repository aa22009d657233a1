// Proxies and stubs of the package's interfaces, as the generated client libraries of a HAL
// package provide them: a proxy turns each operation into a call over the host transport, a
// stub reads a call and runs the operation on the object that serves it.

#include <hidl/HostTransport.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>
#include <vendor/ruv/hardware/kivsyshal/HostRemote.h>

#include <cstddef>
#include <vector>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace remote {

using ::android::BAD_VALUE;
using ::android::FAILED_TRANSACTION;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::UNKNOWN_TRANSACTION;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::Return;
using ::android::hardware::Status;
using ::android::hardware::Void;
using ::android::hardware::host::Connection;
using ::android::hardware::host::EmbeddedField;
using ::android::hardware::host::InterfaceInfo;
using ::android::hardware::host::RecordLayout;
using ::android::hardware::host::RemoteRef;
using ::android::hardware::host::WireReader;
using ::android::hardware::host::WireRecord;
using ::android::hardware::host::WireWriter;
using ::android::hidl::base::V1_0::IBase;

namespace {

// Method codes, in the order of each interface's operations.
enum KivsyshalCode : int32_t {
    // These numbers go over the wire: the proxy sends one and dispatchKivsyshal() switches on it
    // in the other process, so both sides must be built with the same values.
    kUpload = 1,
    kInitialize = 2,
    kStartDownload = 3,
    kCancelDownload = 4,
};
// These overlap with the codes above without a clash, because dispatchCallback() reads them and
// dispatchKivsyshal() reads the others.
enum CallbackCode : int32_t {
    kFagentCb = 1,
    kFagentCbV1_1 = 2,
};

// A macro rather than a function, because offsetof needs the type and the member name themselves,
// which cannot be passed as arguments.
#define KIV_STRING(T, F) \
    EmbeddedField { offsetof(T, F), EmbeddedField::kString }
#define KIV_BYTES(T, F) \
    EmbeddedField { offsetof(T, F), EmbeddedField::kByteVector }

// The tables from here on tell the transport which members of a record are strings or byte
// vectors. A new member of either kind must be added to its record's table, or the layout will not
// describe it.
const EmbeddedField kInitFields[] = {KIV_STRING(V1_0::YurnFileAgentInit, initText)};
const EmbeddedField kRequestFields[] = {
        KIV_STRING(V1_0::YurnFileAgentRequest, text1),
        KIV_STRING(V1_0::YurnFileAgentRequest, text2),
        KIV_STRING(V1_0::YurnFileAgentRequest, text3),
        KIV_STRING(V1_0::YurnFileAgentRequest, text4),
};
// The kind has to match the member's declared type. offsetof accepts any member, so the compiler
// does not notice a byte vector listed as a string.
const EmbeddedField kUploadFields[] = {
        KIV_STRING(V1_0::YurnFileAgentUpload, text1),
        KIV_BYTES(V1_0::YurnFileAgentUpload, data),
};
const EmbeddedField kResultsFields[] = {
        KIV_STRING(V1_0::YurnFileAgentResults, text1),
        KIV_STRING(V1_0::YurnFileAgentResults, text2),
        KIV_BYTES(V1_0::YurnFileAgentResults, data),
};
// The first three fields repeat the 1.0 names, but the offsets must come from the 1.1 struct
// itself, since an offset holds for one struct's layout.
const EmbeddedField kResultsV1_1Fields[] = {
        KIV_STRING(V1_1::YurnFileAgentResults_V1_1, text1),
        KIV_STRING(V1_1::YurnFileAgentResults_V1_1, text2),
        KIV_BYTES(V1_1::YurnFileAgentResults_V1_1, data),
        KIV_STRING(V1_1::YurnFileAgentResults_V1_1, httpResp),
};

#undef KIV_STRING
#undef KIV_BYTES

// N is deduced from the array, so the field count follows the table: kRequestFields gives 4 and
// kUploadFields gives 2. T is named by the caller and nothing ties it to the table, so a wrong
// pair would compile.
template <typename T, size_t N>
constexpr RecordLayout layoutOf(const EmbeddedField (&fields)[N]) {
    return RecordLayout{sizeof(T), fields, N};
}

}  // namespace

const RecordLayout kInitLayout = layoutOf<V1_0::YurnFileAgentInit>(kInitFields);
const RecordLayout kRequestLayout = layoutOf<V1_0::YurnFileAgentRequest>(kRequestFields);
const RecordLayout kUploadLayout = layoutOf<V1_0::YurnFileAgentUpload>(kUploadFields);
const RecordLayout kResultsLayout = layoutOf<V1_0::YurnFileAgentResults>(kResultsFields);
const RecordLayout kResultsV1_1Layout =
        layoutOf<V1_1::YurnFileAgentResults_V1_1>(kResultsV1_1Fields);

namespace {

// Sends `request` and reads an int32 answer.
Return<int32_t> callForInt32(const RemoteRef& remote, int32_t code, const WireWriter& request) {
    // One buffer per thread, so concurrent calls do not share a reply and its storage can be
    // reused. The value is copied out before returning, so nothing refers to the buffer
    // afterwards.
    thread_local std::vector<uint8_t> reply;
    const status_t status = transact(remote, code, request, &reply);
    if (status != OK) return Status::fromStatusT(status);
    WireReader in(reply.data(), reply.size());
    int32_t value = 0;
    // The reply must be exactly one int32: an empty one fails the read, and one with bytes left
    // over fails atEnd(). Both reach the caller as BAD_VALUE inside the Return, not as a number.
    if (!in.readInt32(&value) || !in.atEnd()) return Status::fromStatusT(BAD_VALUE);
    return value;
}

// A void call still goes through transact() and takes a reply, so the caller learns whether the
// operation failed on the other side.
Return<void> callForVoid(const RemoteRef& remote, int32_t code, const WireWriter& request) {
    thread_local std::vector<uint8_t> reply;
    const status_t status = transact(remote, code, request, &reply);
    if (status != OK) return Status::fromStatusT(status);
    // dispatchCallback() writes nothing to the reply, so any byte here means that the two sides
    // disagree about the call.
    if (!reply.empty()) return Status::fromStatusT(BAD_VALUE);
    return Void();
}

// The request writer of the calling thread, emptied.
WireWriter& requestWriter() {
    thread_local WireWriter writer;
    // Cleared on the way out to the caller, so whatever a failed or finished request left behind
    // is dropped. The next call on the same thread empties this same writer, so a request must be
    // sent before another is begun.
    writer.clear();
    return writer;
}

// Writes `record` and sends it as call `code`: the answer of a call with one record.
template <typename Answer>
Return<Answer> callWithRecord(const RemoteRef& remote, int32_t code, const void* record,
                              const RecordLayout& layout,
                              Return<Answer> (*call)(const RemoteRef&, int32_t,
                                                     const WireWriter&)) {
    WireWriter& request = requestWriter();
    // If the record cannot be written, the call ends here and nothing is sent.
    const status_t status = request.writeRecord(record, layout);
    if (status != OK) return Status::fromStatusT(status);
    // The function passed as `call` decides how the reply is read, and Answer is deduced from it:
    // callForInt32 gives int32_t, callForVoid gives void.
    return call(remote, code, request);
}

// What every proxy of interface I does alike: it names the peer's object on its connection,
// answers isRemote(), links death recipients to the connection, pings the peer and tells it when
// it goes.
template <typename I>
class BpHwBase : public I {
  public:
    BpHwBase(const sp<Connection>& connection, uint32_t handle) : mRemote{connection, handle} {}
    // mRemote is destroyed after this body has run, so it is still valid here. The derived proxy's
    // part is already gone, so `this` serves as an identity and not as a working interface.
    ~BpHwBase() override { ::android::hardware::host::releaseProxy(mRemote, this); }

    bool isRemote() const override { return true; }
    Return<bool> linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) override {
        // The proxy is passed as a weak pointer, so that the link itself does not hold a strong
        // reference that would keep the proxy alive.
        return ::android::hardware::host::linkToDeath(mRemote, recipient, cookie, wp<IBase>(this));
    }
    Return<bool> unlinkToDeath(const sp<hidl_death_recipient>& recipient) override {
        return ::android::hardware::host::unlinkToDeath(mRemote, recipient);
    }
    Return<void> ping() override {
        const status_t status = ::android::hardware::host::ping(mRemote);
        if (status != OK) return Status::fromStatusT(status);
        return Void();
    }

  protected:
    // Set once by the constructor and const, so the proxy stands for the same peer object for its
    // whole life.
    const RemoteRef mRemote;
};

// For each operation, the code, the layout and the order of the arguments must mirror the matching
// case in dispatchKivsyshal().
class BpHwKivsyshal : public BpHwBase<V1_2::IKivsyshal> {
  public:
    using BpHwBase::BpHwBase;

    Return<int32_t> kivfagent_upload_request_sys_hal(
            const V1_0::YurnFileAgentUpload& upload) override {
        return callWithRecord(mRemote, kUpload, &upload, kUploadLayout, callForInt32);
    }
    Return<int32_t> kivfagent_initialize_sys_hal(
            const V1_0::YurnFileAgentInit& init,
            const sp<V1_2::IKivsyshalCallback>& callback) override {
        // callWithRecord() handles a single record, and this call also carries an interface, so
        // the request is built by hand.
        WireWriter& request = requestWriter();
        status_t status = request.writeRecord(&init, kInitLayout);
        // The record goes first and the callback second, the order in which the stub reads them.
        // The callback is written against this proxy's connection, and is skipped when the record
        // failed.
        if (status == OK) {
            status = writeInterface(&request, mRemote.connection, callback, kCallbackInfo);
        }
        // One check covers both writes, so a half-built request is not sent.
        if (status != OK) return Status::fromStatusT(status);
        return callForInt32(mRemote, kInitialize, request);
    }
    Return<int32_t> kivfagent_start_download_sys_hal(
            const V1_0::YurnFileAgentRequest& request) override {
        return callWithRecord(mRemote, kStartDownload, &request, kRequestLayout, callForInt32);
    }
    Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const V1_0::YurnFileAgentRequest& request) override {
        // Same record and layout as the start call; the code alone tells the stub which operation
        // is meant.
        return callWithRecord(mRemote, kCancelDownload, &request, kRequestLayout, callForInt32);
    }
};

class BpHwKivsyshalCallback : public BpHwBase<V1_2::IKivsyshalCallback> {
  public:
    using BpHwBase::BpHwBase;

    Return<void> fagentCb(const V1_0::YurnFileAgentResults& results) override {
        return callWithRecord(mRemote, kFagentCb, &results, kResultsLayout, callForVoid);
    }
    Return<void> fagentCb_V1_1(const V1_1::YurnFileAgentResults_V1_1& results) override {
        return callWithRecord(mRemote, kFagentCbV1_1, &results, kResultsV1_1Layout, callForVoid);
    }
};

// The answer of a served operation: its value, or FAILED_TRANSACTION when the object's own
// Return reports an error.
status_t answerInt32(Return<int32_t> answer, WireWriter* reply) {
    // The error is tested before the value is taken, because a failed Return has no value to
    // convert. The reply is left untouched in that case.
    if (!answer.isOk()) return FAILED_TRANSACTION;
    reply->writeInt32(answer);
    return OK;
}

status_t dispatchKivsyshal(const sp<IBase>& target, int32_t code, WireReader& in, WireWriter* reply,
                           const sp<Connection>& connection) {
    V1_2::IKivsyshal* service = dynamic_cast<V1_2::IKivsyshal*>(target.get());
    if (service == nullptr) return UNKNOWN_TRANSACTION;
    switch (code) {
        case kUpload: {
            WireRecord<V1_0::YurnFileAgentUpload> upload;
            if (!in.readRecord(upload.bytes, kUploadLayout) || !in.atEnd()) return BAD_VALUE;
            return answerInt32(service->kivfagent_upload_request_sys_hal(upload.get()), reply);
        }
        case kInitialize: {
            WireRecord<V1_0::YurnFileAgentInit> init;
            sp<IBase> callback;
            if (!in.readRecord(init.bytes, kInitLayout) ||
                !readInterface(&in, connection, kCallbackInfo, &callback) || !in.atEnd()) {
                return BAD_VALUE;
            }
            Return<sp<V1_2::IKivsyshalCallback>> cast =
                    V1_2::IKivsyshalCallback::castFrom(callback);
            if (!cast.isOk()) return BAD_VALUE;
            return answerInt32(service->kivfagent_initialize_sys_hal(init.get(), cast), reply);
        }
        case kStartDownload:
        case kCancelDownload: {
            WireRecord<V1_0::YurnFileAgentRequest> request;
            if (!in.readRecord(request.bytes, kRequestLayout) || !in.atEnd()) return BAD_VALUE;
            return answerInt32(code == kStartDownload
                                       ? service->kivfagent_start_download_sys_hal(request.get())
                                       : service->yurnfagent_cancel_download_sys_hal(request.get()),
                               reply);
        }
        default:
            return UNKNOWN_TRANSACTION;
    }
}

status_t dispatchCallback(const sp<IBase>& target, int32_t code, WireReader& in,
                          WireWriter* /*reply*/, const sp<Connection>& /*connection*/) {
    V1_2::IKivsyshalCallback* callback = dynamic_cast<V1_2::IKivsyshalCallback*>(target.get());
    if (callback == nullptr) return UNKNOWN_TRANSACTION;
    // Starts as a success and is replaced by the case that runs, so that the check after the
    // switch serves both callbacks.
    Return<void> done = Void();
    switch (code) {
        case kFagentCb: {
            WireRecord<V1_0::YurnFileAgentResults> results;
            if (!in.readRecord(results.bytes, kResultsLayout) || !in.atEnd()) return BAD_VALUE;
            done = callback->fagentCb(results.get());
            break;
        }
        case kFagentCbV1_1: {
            WireRecord<V1_1::YurnFileAgentResults_V1_1> results;
            if (!in.readRecord(results.bytes, kResultsV1_1Layout) || !in.atEnd()) {
                return BAD_VALUE;
            }
            done = callback->fagentCb_V1_1(results.get());
            break;
        }
        default:
            return UNKNOWN_TRANSACTION;
    }
    // With no value to return, the outcome travels in the status alone and the reply stays
    // unwritten, as callForVoid() expects.
    return done.isOk() ? OK : FAILED_TRANSACTION;
}

// The new object is converted to sp<IBase> on return, which takes the first strong reference to
// it.
sp<IBase> makeKivsyshalProxy(const sp<Connection>& connection, uint32_t handle) {
    return new BpHwKivsyshal(connection, handle);
}

sp<IBase> makeCallbackProxy(const sp<Connection>& connection, uint32_t handle) {
    return new BpHwKivsyshalCallback(connection, handle);
}

}  // namespace

// Ties the descriptor to the stub and the proxy factory of one interface, so that code knowing
// just the descriptor can serve or reach such an object.
const InterfaceInfo kKivsyshalInfo = {"vendor.ruv.hardware.kivsyshal@1.2::IKivsyshal",
                                      dispatchKivsyshal, makeKivsyshalProxy};
const InterfaceInfo kCallbackInfo = {"vendor.ruv.hardware.kivsyshal@1.2::IKivsyshalCallback",
                                     dispatchCallback, makeCallbackProxy};

const InterfaceInfo* lookupInterface(const std::string& descriptor) {
    if (descriptor == kKivsyshalInfo.descriptor) return &kKivsyshalInfo;
    if (descriptor == kCallbackInfo.descriptor) return &kCallbackInfo;
    return nullptr;
}

}  // namespace remote
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
