// The message decoder of the host transport: every length, count and terminator is checked
// against the bytes that arrived before anything is used, and a record that fails never
// reaches the service.

#include <gtest/gtest.h>
#include <hidl/HostTransport.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/HostRemote.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace hal = ::vendor::ruv::hardware::kivsyshal;
namespace remote = ::vendor::ruv::hardware::kivsyshal::remote;
namespace host = ::android::hardware::host;
using ::android::sp;
using ::android::hardware::Return;

using Bytes = std::vector<uint8_t>;

Bytes encode(const void* record, const host::RecordLayout& layout) {
    host::WireWriter writer;
    EXPECT_EQ(writer.writeRecord(record, layout), ::android::OK);
    return Bytes(writer.data(), writer.data() + writer.size());
}

hal::V1_0::YurnFileAgentRequest sampleRequest() {
    hal::V1_0::YurnFileAgentRequest r;
    r.transactionId = 77;
    r.text1 = "file:///src";
    r.text2 = "dst";
    r.text4 = "sha";
    return r;
}

hal::V1_0::YurnFileAgentUpload sampleUpload() {
    hal::V1_0::YurnFileAgentUpload u;
    u.text1 = "up.txt";
    u.data = std::vector<uint8_t>{1, 2, 3, 4, 5};
    u.dataLen = 5;
    return u;
}

// Offsets in an encoded request: the fixed part, then the four strings' bytes in order.
constexpr size_t kRequestSize = sizeof(hal::V1_0::YurnFileAgentRequest);
constexpr size_t kText1Length = 32 + 8;
constexpr size_t kText2Length = 48 + 8;
constexpr size_t kUploadDataLength = 40 + 8;

void setLength(Bytes* bytes, size_t at, uint32_t value) { memcpy(bytes->data() + at, &value, 4); }

// Decodes from a copy of exactly the message's size, so that ASan sees a read one byte past it.
bool decodes(const Bytes& bytes, const host::RecordLayout& layout, bool wholeMessage = true) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    if (!bytes.empty()) memcpy(exact.get(), bytes.data(), bytes.size());
    alignas(8) unsigned char out[256];
    host::WireReader reader(exact.get(), bytes.size());
    return reader.readRecord(out, layout) && (!wholeMessage || reader.atEnd());
}

TEST(WireDecoderTest, AWholeRecordDecodesWithEveryBufferInsideTheMessage) {
    const Bytes bytes = encode(&(const hal::V1_0::YurnFileAgentRequest&)sampleRequest(),
                               remote::kRequestLayout);
    host::WireRecord<hal::V1_0::YurnFileAgentRequest> decoded;
    host::WireReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(reader.readRecord(decoded.bytes, remote::kRequestLayout));
    EXPECT_TRUE(reader.atEnd());
    const hal::V1_0::YurnFileAgentRequest& r = decoded.get();
    EXPECT_EQ(r.transactionId, 77u);
    EXPECT_EQ(std::string(r.text1), "file:///src");
    EXPECT_EQ(std::string(r.text3), "");
    EXPECT_EQ(std::string(r.text4), "sha");
    for (const auto* text : {&r.text1, &r.text2, &r.text3, &r.text4}) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(text->c_str());
        EXPECT_GE(p, bytes.data());
        EXPECT_LT(p + text->size(), bytes.data() + bytes.size());
        EXPECT_EQ(p[text->size()], 0);
    }
}

TEST(WireDecoderTest, NoAddressOfTheSenderTravels) {
    const hal::V1_0::YurnFileAgentUpload upload = sampleUpload();
    const Bytes bytes = encode(&upload, remote::kUploadLayout);
    uint64_t pointer = 1;
    memcpy(&pointer, bytes.data() + 24, sizeof(pointer));
    EXPECT_EQ(pointer, 0u);
    memcpy(&pointer, bytes.data() + 40, sizeof(pointer));
    EXPECT_EQ(pointer, 0u);
}

// Every prefix of a message is refused: cut short at any byte, it never decodes.
TEST(WireDecoderTest, AMessageCutShortAtAnyByteIsRefused) {
    const hal::V1_0::YurnFileAgentRequest request = sampleRequest();
    const hal::V1_0::YurnFileAgentUpload upload = sampleUpload();
    for (const auto& [record, layout] :
         std::vector<std::pair<const void*, const host::RecordLayout*>>{
                 {&request, &remote::kRequestLayout}, {&upload, &remote::kUploadLayout}}) {
        const Bytes whole = encode(record, *layout);
        ASSERT_TRUE(decodes(whole, *layout));
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            EXPECT_FALSE(decodes(Bytes(whole.begin(), whole.begin() + cut), *layout))
                    << "cut at " << cut << " of " << whole.size();
        }
    }
}

struct Lie {
    const char* name;
    bool upload;                      // else a request
    std::function<void(Bytes*)> lie;  // applied to a valid message
};

// One case per way a sender can lie about its lengths or terminators.
TEST(WireDecoderTest, LyingLengthsAndTerminatorsAreRefused) {
    const std::vector<Lie> lies = {
            {"StringLengthPastTheEnd", false, [](Bytes* b) { setLength(b, kText1Length, 5000); }},
            {"StringLengthNegative", false,
             [](Bytes* b) { setLength(b, kText1Length, 0xffffffffu); }},
            {"StringLengthMostNegative", false,
             [](Bytes* b) { setLength(b, kText1Length, 0x80000000u); }},
            {"StringLengthOneShort", false, [](Bytes* b) { setLength(b, kText1Length, 10); }},
            {"StringLengthOneLong", false, [](Bytes* b) { setLength(b, kText1Length, 12); }},
            // text1 claims text2's bytes too: the two overlap.
            {"StringOverlapsTheNext", false,
             [](Bytes* b) { setLength(b, kText1Length, 11 + 1 + 3); }},
            {"StringLengthZeroForText", false, [](Bytes* b) { setLength(b, kText2Length, 0); }},
            {"StringWithoutItsNul", false, [](Bytes* b) { (*b)[kRequestSize + 11] = 'x'; }},
            {"LastStringWithoutItsNul", false, [](Bytes* b) { b->back() = 'x'; }},
            {"TrailingBytes", false, [](Bytes* b) { b->push_back(0); }},
            {"VectorCountPastTheEnd", true, [](Bytes* b) { setLength(b, kUploadDataLength, 6); }},
            {"VectorCountNegative", true,
             [](Bytes* b) { setLength(b, kUploadDataLength, 0xffffffffu); }},
            {"VectorCountHuge", true,
             [](Bytes* b) { setLength(b, kUploadDataLength, 0x7fffffffu); }},
            {"VectorCountShortLeavesBytes", true,
             [](Bytes* b) { setLength(b, kUploadDataLength, 4); }},
    };
    const hal::V1_0::YurnFileAgentRequest request = sampleRequest();
    const hal::V1_0::YurnFileAgentUpload upload = sampleUpload();
    for (const Lie& lie : lies) {
        const host::RecordLayout& layout =
                lie.upload ? remote::kUploadLayout : remote::kRequestLayout;
        Bytes bytes = lie.upload ? encode(&upload, layout) : encode(&request, layout);
        lie.lie(&bytes);
        EXPECT_FALSE(decodes(bytes, layout)) << lie.name;
        // Only bytes left over are the message's check; every other lie fails the record's.
        const std::set<std::string> leftOver = {"TrailingBytes", "VectorCountShortLeavesBytes"};
        if (leftOver.count(lie.name) == 0) {
            EXPECT_FALSE(decodes(bytes, layout, /*wholeMessage=*/false)) << lie.name;
        }
    }
}

// Garbage in the pointer and flag fields is the sender's business: the receiver replaces it.
TEST(WireDecoderTest, PointersAndFlagsFromTheSenderAreNeverUsed) {
    const hal::V1_0::YurnFileAgentUpload upload = sampleUpload();
    Bytes bytes = encode(&upload, remote::kUploadLayout);
    memset(bytes.data() + 24, 0xab, 8);  // text1's pointer
    bytes[24 + 12] = 1;                  // text1 "owns" its buffer
    memset(bytes.data() + 40, 0xcd, 8);  // data's pointer
    host::WireRecord<hal::V1_0::YurnFileAgentUpload> decoded;
    host::WireReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(reader.readRecord(decoded.bytes, remote::kUploadLayout));
    EXPECT_EQ(std::string(decoded.get().text1), "up.txt");
    EXPECT_EQ(decoded.get().data.size(), 5u);
    EXPECT_EQ(decoded.get().data[4], 5);
    EXPECT_EQ(decoded.bytes[24 + 12], 0) << "a decoded string owns nothing";
}

// A string whose c_str() is null fails the call in the sender, before anything is sent.
TEST(WireDecoderTest, AStringWithANullBufferFailsInTheSender) {
    hal::V1_0::YurnFileAgentInit init;
    memset(static_cast<void*>(&init.initText), 0, sizeof(init.initText));
    host::WireWriter writer;
    const ::android::status_t status = writer.writeRecord(&init, remote::kInitLayout);
    if (init.initText.c_str() == nullptr) {
        EXPECT_EQ(status, ::android::BAD_VALUE);
        EXPECT_EQ(writer.size(), 0u);
    } else {
        EXPECT_EQ(status, ::android::OK);  // this hidl_string never gives a null buffer
    }
}

// The stub refuses what fails decoding before the service sees it.
class CountingService : public hal::V1_2::IKivsyshal {
  public:
    Return<int32_t> kivfagent_upload_request_sys_hal(
            const hal::V1_0::YurnFileAgentUpload&) override {
        return ++calls;
    }
    Return<int32_t> kivfagent_initialize_sys_hal(
            const hal::V1_0::YurnFileAgentInit&,
            const sp<hal::V1_2::IKivsyshalCallback>&) override {
        return ++calls;
    }
    Return<int32_t> kivfagent_start_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest&) override {
        return ++calls;
    }
    Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest&) override {
        return ++calls;
    }
    int calls = 0;
};

TEST(WireDecoderTest, StubRefusesBadArgumentsAndUnknownMethodsBeforeTheService) {
    sp<CountingService> service = new CountingService();
    const hal::V1_0::YurnFileAgentRequest request = sampleRequest();
    Bytes good = encode(&request, remote::kRequestLayout);
    Bytes bad = good;
    setLength(&bad, kText1Length, 0xffffffffu);
    struct Case {
        int32_t code;
        const Bytes* bytes;
        ::android::status_t status;
        int calls;
    };
    for (const Case& c :
         {Case{3, &bad, ::android::BAD_VALUE, 0}, Case{4, &bad, ::android::BAD_VALUE, 0},
          Case{1, &good, ::android::BAD_VALUE, 0},  // a request is no upload
          Case{99, &good, ::android::UNKNOWN_TRANSACTION, 0}, Case{3, &good, ::android::OK, 1}}) {
        service->calls = 0;
        host::WireReader in(c.bytes->data(), c.bytes->size());
        host::WireWriter reply;
        EXPECT_EQ(remote::kKivsyshalInfo.dispatch(service, c.code, in, &reply, nullptr), c.status)
                << "method " << c.code;
        EXPECT_EQ(service->calls, c.calls) << "method " << c.code;
    }
}

}  // namespace
