// The conversions copy the client's records into the records sent to the service: texts by
// value (null and "" both empty), head and the doubles bit for bit, gaps zero, and uploads that
// cannot be sized refused.

#include "hal/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace hal = ::vendor::ruv::hardware::kivsyshal;
using hal::V1_0::YurnFileAgentInit;
using hal::V1_0::YurnFileAgentRequest;
using hal::V1_0::YurnFileAgentUpload;
using kivfagent::convert_cancel_params;
using kivfagent::convert_init_params;
using kivfagent::convert_transfer_params;
using kivfagent::convert_upload_params;

// Builds the converted record inside storage dirtied with 0xAA, so that any gap the conversion
// left unwritten shows up.
template <typename Record, typename Convert>
struct Dirty {
    alignas(Record) unsigned char storage[sizeof(Record)];
    Record* record;
    explicit Dirty(Convert&& convert) {
        memset(storage, 0xAA, sizeof(storage));
        record = new (storage) Record(convert());
    }
    ~Dirty() { record->~Record(); }
    // True when bytes [from, to) of `object`, which lives inside storage, are all zero.
    template <typename Object>
    bool zeroAt(const Object& object, size_t from, size_t to) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&object);
        for (size_t i = from; i < to; ++i) {
            if (bytes[i] != 0) return false;
        }
        return true;
    }
    bool zeroAt(size_t from, size_t to) const { return zeroAt(*record, from, to); }
};

template <typename Record, typename Convert>
Dirty<Record, Convert> makeDirty(Convert convert) {
    return Dirty<Record, Convert>(std::move(convert));
}

// The raw buffer pointer of the string at byte `offset` of `record`, as the transport reads it.
template <typename Record>
const void* bufferAt(const Record& record, size_t offset) {
    const void* buffer;
    memcpy(&buffer, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof(buffer));
    return buffer;
}

struct TextCase {
    const char* name;
    const char* text1;
    const char* text2;
    const char* text3;
    const char* text4;
};

TEST(ConversionsTest, TransferTextsAreCopiedAndNullOrEmptyGiveEmpty) {
    const TextCase cases[] = {
            {"all null", nullptr, nullptr, nullptr, nullptr},
            {"empty equals null", "", "", "", ""},
            {"set", "file:///src", "/data/dst", "three", "four"},
            {"mixed", "a", nullptr, "", "d"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        kivfagent_transfer_params params{};
        params.text1 = c.text1;
        params.text2 = c.text2;
        params.text3 = c.text3;
        params.text4 = c.text4;
        const YurnFileAgentRequest request = convert_transfer_params(params);
        auto expect = [](const char* in) { return std::string(in ? in : ""); };
        EXPECT_EQ(expect(c.text1), std::string(request.text1.c_str()));
        EXPECT_EQ(expect(c.text2), std::string(request.text2.c_str()));
        EXPECT_EQ(expect(c.text3), std::string(request.text3.c_str()));
        EXPECT_EQ(expect(c.text4), std::string(request.text4.c_str()));
        EXPECT_EQ(c.text2 == nullptr || *c.text2 == 0, request.text2.empty());
    }
}

TEST(ConversionsTest, CancelNeverReadsText3) {
    kivfagent_transfer_params params{};
    params.text1 = "one";
    // Reading through this pointer would crash: the cancel conversion must not touch it.
    params.text3 = reinterpret_cast<const char*>(static_cast<uintptr_t>(1));
    params.transactionId = 77;
    const YurnFileAgentRequest request = convert_cancel_params(params);
    EXPECT_TRUE(request.text3.empty());
    EXPECT_EQ(std::string("one"), request.text1.c_str());
    EXPECT_EQ(77u, request.transactionId);
}

TEST(ConversionsTest, HeadAndNumbersAreCopiedBitForBit) {
    kivfagent_transfer_params params{};
    const uint8_t head[16] = {0x01, 0x00, 0xff, 0x00, 0x7f, 0x80, 0, 0, 9, 8, 7, 0, 0, 0, 1, 0};
    memcpy(params.head, head, sizeof(head));
    // A NaN with a payload and a negative zero must keep all 64 bits.
    const uint64_t nanBits = 0x7ff4000000abcdefULL;
    memcpy(&params.number1, &nanBits, sizeof(nanBits));
    params.number2 = -0.0;
    params.transactionId = 0xffffffffu;

    for (const YurnFileAgentRequest& request :
         {convert_transfer_params(params), convert_cancel_params(params)}) {
        EXPECT_EQ(0, memcmp(head, request.head.data(), sizeof(head)));
        EXPECT_EQ(0, memcmp(&params.number1, &request.number1, sizeof(double)));
        EXPECT_EQ(0, memcmp(&params.number2, &request.number2, sizeof(double)));
        EXPECT_TRUE(std::signbit(request.number2));
        EXPECT_EQ(0xffffffffu, request.transactionId);
    }
}

TEST(ConversionsTest, GapsGoOutAsZeroBytes) {
    kivfagent_transfer_params transfer{};
    transfer.text1 = "x";
    auto request =
            makeDirty<YurnFileAgentRequest>([&] { return convert_transfer_params(transfer); });
    EXPECT_TRUE(request.zeroAt(28, 32));
    auto cancel = makeDirty<YurnFileAgentRequest>([&] { return convert_cancel_params(transfer); });
    EXPECT_TRUE(cancel.zeroAt(28, 32));

    kivfagent_init_params init{};
    init.init_value = 0xffffffffu;
    auto converted = makeDirty<YurnFileAgentInit>([&] { return convert_init_params(init); });
    EXPECT_TRUE(converted.zeroAt(4, 8));

    const uint8_t bytes[] = {1, 2, 3};
    kivfagent_upload_params upload{};
    upload.data = bytes;
    upload.data_len = 3;
    upload.number2 = 0xffff;
    // Checked where the conversion built it: a copy out of the optional would not carry gaps.
    auto up = makeDirty<std::optional<YurnFileAgentUpload>>(
            [&] { return convert_upload_params(upload); });
    ASSERT_TRUE(up.record->has_value());
    EXPECT_TRUE(up.zeroAt(**up.record, 22, 24));
    EXPECT_TRUE(up.zeroAt(**up.record, 60, 64));

    // The padding inside each string and the vector is clean too, and no string, given or not,
    // has lost its buffer.
    for (size_t at : {32, 48, 64, 80}) {
        EXPECT_TRUE(request.zeroAt(at + 13, at + 16)) << at;
        EXPECT_TRUE(bufferAt(*request.record, at) != nullptr) << at;
        EXPECT_TRUE(cancel.zeroAt(at + 13, at + 16)) << at;
        EXPECT_TRUE(bufferAt(*cancel.record, at) != nullptr) << at;
    }
    EXPECT_TRUE(converted.zeroAt(8 + 13, 8 + 16));
    EXPECT_TRUE(bufferAt(*converted.record, 8) != nullptr);
    EXPECT_TRUE(up.zeroAt(**up.record, 24 + 13, 24 + 16));
    EXPECT_TRUE(up.zeroAt(**up.record, 40 + 13, 40 + 16));
    EXPECT_TRUE(bufferAt(**up.record, 24) != nullptr);
}

TEST(ConversionsTest, InitCopiesValueAndText) {
    kivfagent_init_params params{};
    params.init_value = 0xdeadbeef;
    EXPECT_TRUE(convert_init_params(params).initText.empty());

    std::string text = "client text";
    params.init_text = text.c_str();
    const YurnFileAgentInit init = convert_init_params(params);
    text.assign("overwritten after the call");  // the record keeps its own copy
    EXPECT_EQ(0xdeadbeefu, init.initValue);
    EXPECT_EQ(std::string("client text"), init.initText.c_str());
}

struct UploadCase {
    const char* name;
    bool withData;
    int32_t dataLen;
    bool accepted;
    size_t expectedBytes;
};

TEST(ConversionsTest, UploadBytesFollowDataAndDataLen) {
    const uint8_t source[] = {0, 1, 2, 0, 4, 5, 6, 7};
    const UploadCase cases[] = {
            {"null data, positive count", false, 5, true, 0},
            {"data, zero count", true, 0, true, 0},
            {"data, n bytes", true, 8, true, 8},
            {"data, fewer bytes than buffer", true, 3, true, 3},
            {"null data, negative count", false, -4, true, 0},
            {"data, negative count is refused", true, -1, false, 0},
            {"data, most negative count is refused", true, std::numeric_limits<int32_t>::min(),
             false, 0},
    };
    for (const UploadCase& c : cases) {
        SCOPED_TRACE(c.name);
        kivfagent_upload_params params{};
        params.data = c.withData ? source : nullptr;
        params.data_len = c.dataLen;
        params.number1 = 0x01020304;
        params.number2 = 0xfffe;
        params.text1 = "upload";
        const auto upload = convert_upload_params(params);
        ASSERT_EQ(c.accepted, upload.has_value());
        if (!c.accepted) continue;
        EXPECT_EQ(c.dataLen, upload->dataLen);
        ASSERT_EQ(c.expectedBytes, upload->data.size());
        if (c.expectedBytes > 0) {
            EXPECT_EQ(0, memcmp(source, upload->data.data(), c.expectedBytes));
        }
        EXPECT_EQ(0x01020304u, upload->number1);
        EXPECT_EQ(0xfffeu, upload->number2);
        EXPECT_EQ(std::string("upload"), upload->text1.c_str());
    }
}

}  // namespace
