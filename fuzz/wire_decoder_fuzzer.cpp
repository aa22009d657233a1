// The message decoder of the host transport, on anything a peer might send: the first byte picks
// the record (and whether the stub of the service or of the callback serves it), the rest is the
// payload. A record that decodes must have every string and vector inside the message, every
// string terminated where its length says, and must encode back to the bytes it came from (but
// for the pointers and flags, which the receiver replaces); a stub must refuse what does not
// decode without reaching its object.

#include <hidl/HostTransport.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/HostRemote.h>

#include <cstring>
#include <memory>

#include "fuzz_support.h"

namespace {

namespace hal = ::vendor::ruv::hardware::kivsyshal;
namespace remote = ::vendor::ruv::hardware::kivsyshal::remote;
namespace host = ::android::hardware::host;
using ::android::sp;
using ::android::hardware::Return;
using ::android::hardware::Void;

// Counts the calls that reach it; every record it gets must be well formed.
class Counting : public hal::V1_2::IKivsyshal, public hal::V1_2::IKivsyshalCallback {
  public:
    Return<int32_t> kivfagent_upload_request_sys_hal(
            const hal::V1_0::YurnFileAgentUpload& u) override {
        FUZZ_CHECK(u.data.size() == 0 || u.data.data() != nullptr);
        FUZZ_CHECK(u.text1.c_str()[u.text1.size()] == '\0');
        return ++calls;
    }
    Return<int32_t> kivfagent_initialize_sys_hal(
            const hal::V1_0::YurnFileAgentInit&,
            const sp<hal::V1_2::IKivsyshalCallback>&) override {
        return ++calls;
    }
    Return<int32_t> kivfagent_start_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest& r) override {
        FUZZ_CHECK(r.text4.c_str()[r.text4.size()] == '\0');
        return ++calls;
    }
    Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest&) override {
        return ++calls;
    }
    Return<void> fagentCb(const hal::V1_0::YurnFileAgentResults& r) override {
        FUZZ_CHECK(r.text2.c_str()[r.text2.size()] == '\0');
        ++calls;
        return Void();
    }
    Return<void> fagentCb_V1_1(const hal::V1_1::YurnFileAgentResults_V1_1& r) override {
        FUZZ_CHECK(r.httpResp.c_str()[r.httpResp.size()] == '\0');
        ++calls;
        return Void();
    }
    int calls = 0;
};

const host::RecordLayout* const kLayouts[] = {&remote::kInitLayout, &remote::kRequestLayout,
                                              &remote::kUploadLayout, &remote::kResultsLayout,
                                              &remote::kResultsV1_1Layout};

void checkRecord(const uint8_t* data, size_t size, const host::RecordLayout& layout) {
    alignas(8) unsigned char out[128];
    host::WireReader reader(data, size);
    if (!reader.readRecord(out, layout)) return;
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const host::EmbeddedField& field = layout.fields[i];
        const uint8_t* pointer;
        uint32_t length;
        memcpy(&pointer, out + field.offset, sizeof(pointer));
        memcpy(&length, out + field.offset + 8, sizeof(length));
        FUZZ_CHECK(out[field.offset + 12] == 0);
        if (field.kind == host::EmbeddedField::kByteVector && length == 0) {
            FUZZ_CHECK(pointer == nullptr);
            continue;
        }
        const size_t extent = length + (field.kind == host::EmbeddedField::kString ? 1 : 0);
        FUZZ_CHECK(pointer >= data + layout.size && pointer + extent <= data + size);
        if (field.kind == host::EmbeddedField::kString) FUZZ_CHECK(pointer[length] == '\0');
    }
    // Encoding the decoded record gives the consumed bytes back, pointers and flags aside.
    host::WireWriter writer;
    FUZZ_CHECK(writer.writeRecord(out, layout) == ::android::OK);
    host::WireReader again(writer.data(), writer.size());
    alignas(8) unsigned char twice[128];
    FUZZ_CHECK(again.readRecord(twice, layout) && again.atEnd());
    FUZZ_CHECK(writer.size() <= size);

    for (size_t i = layout.size; i < writer.size(); ++i) FUZZ_CHECK(writer.data()[i] == data[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    // A copy of exactly the payload's size, not a byte more, so that a read past it is caught.
    const size_t length = size - 1;
    std::unique_ptr<uint8_t[]> payload(new uint8_t[length]);
    if (length > 0) memcpy(payload.get(), data + 1, length);

    checkRecord(payload.get(), length, *kLayouts[selector % 5]);

    // The stubs, for every method but initialize (whose interface reference needs a
    // connection).
    static Counting* const target = [] {
        Counting* c = new Counting();
        c->hal::V1_2::IKivsyshal::incStrong(c);  // never destroyed
        return c;
    }();
    const int32_t code = (selector >> 4) & 0x7;
    if (code == 2) return 0;
    target->calls = 0;
    host::WireReader in(payload.get(), length);
    host::WireWriter reply;
    const bool callback = (selector & 0x8) != 0;
    sp<::android::hidl::base::V1_0::IBase> object =
            callback ? sp<::android::hidl::base::V1_0::IBase>(
                               static_cast<hal::V1_2::IKivsyshalCallback*>(target))
                     : sp<::android::hidl::base::V1_0::IBase>(
                               static_cast<hal::V1_2::IKivsyshal*>(target));
    const host::InterfaceInfo& info = callback ? remote::kCallbackInfo : remote::kKivsyshalInfo;
    const ::android::status_t status = info.dispatch(object, code, in, &reply, nullptr);
    FUZZ_CHECK(status == ::android::OK || target->calls == 0);
    return 0;
}
