#pragma once

// Records of vendor.ruv.hardware.kivsyshal@1.0, shared with the service in their in-memory
// layout: every offset and size below is part of the wire format.

#include <hidl/HidlSupport.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_0 {

struct YurnFileAgentInit final {
    uint32_t initValue __attribute__((aligned(4)));
    ::android::hardware::hidl_string initText __attribute__((aligned(8)));
};

// head fills bytes 0 to 15, so number1 lands at 16 without padding. transactionId ends at 28 and
// text1 needs a multiple of 8, which leaves bytes 28 to 31 as padding. The four 16-byte strings
// then fill 32 to 95.
struct YurnFileAgentRequest final {
    ::android::hardware::hidl_array<uint8_t, 16> head __attribute__((aligned(1)));
    double number1 __attribute__((aligned(8)));
    uint32_t transactionId __attribute__((aligned(4)));
    ::android::hardware::hidl_string text1 __attribute__((aligned(8)));
    ::android::hardware::hidl_string text2 __attribute__((aligned(8)));
    ::android::hardware::hidl_string text3 __attribute__((aligned(8)));
    ::android::hardware::hidl_string text4 __attribute__((aligned(8)));
    double number2 __attribute__((aligned(8)));
};

struct YurnFileAgentUpload final {
    ::android::hardware::hidl_array<uint8_t, 16> head __attribute__((aligned(1)));
    uint32_t number1 __attribute__((aligned(4)));
    uint16_t number2 __attribute__((aligned(2)));
    ::android::hardware::hidl_string text1 __attribute__((aligned(8)));
    ::android::hardware::hidl_vec<uint8_t> data __attribute__((aligned(8)));
    // A signed 32-bit count kept apart from the size that data itself holds; nothing in the record
    // ties the two together, so the sender fills in both. The results record uses an unsigned
    // 64-bit dataLen instead.
    int32_t dataLen __attribute__((aligned(4)));
};

struct YurnFileAgentResults final {
    int32_t errorCode __attribute__((aligned(4)));
    ::android::hardware::hidl_string text1 __attribute__((aligned(8)));
    uint64_t number1 __attribute__((aligned(8)));
    ::android::hardware::hidl_string text2 __attribute__((aligned(8)));
    ::android::hardware::hidl_vec<uint8_t> data __attribute__((aligned(8)));
    uint64_t dataLen __attribute__((aligned(8)));
    // Same type as the request's transactionId, so an id can be copied across without conversion.
    // It ends at 76 and the record is padded to 80, the next multiple of 8.
    uint32_t transactionId __attribute__((aligned(4)));
};

static_assert(offsetof(YurnFileAgentInit, initValue) == 0, "wrong offset");
static_assert(offsetof(YurnFileAgentInit, initText) == 8, "wrong offset");
// 4 bytes of initValue, 4 of padding and a 16-byte hidl_string make 24.
static_assert(sizeof(YurnFileAgentInit) == 24, "wrong size");
static_assert(alignof(YurnFileAgentInit) == 8, "wrong alignment");

static_assert(offsetof(YurnFileAgentRequest, head) == 0, "wrong offset");
static_assert(offsetof(YurnFileAgentRequest, number1) == 16, "wrong offset");
static_assert(offsetof(YurnFileAgentRequest, transactionId) == 24, "wrong offset");
static_assert(offsetof(YurnFileAgentRequest, text1) == 32, "wrong offset");
static_assert(offsetof(YurnFileAgentRequest, text2) == 48, "wrong offset");
static_assert(offsetof(YurnFileAgentRequest, text3) == 64, "wrong offset");
static_assert(offsetof(YurnFileAgentRequest, text4) == 80, "wrong offset");
static_assert(offsetof(YurnFileAgentRequest, number2) == 96, "wrong offset");
static_assert(sizeof(YurnFileAgentRequest) == 104, "wrong size");
static_assert(alignof(YurnFileAgentRequest) == 8, "wrong alignment");

static_assert(offsetof(YurnFileAgentUpload, head) == 0, "wrong offset");
static_assert(offsetof(YurnFileAgentUpload, number1) == 16, "wrong offset");
static_assert(offsetof(YurnFileAgentUpload, number2) == 20, "wrong offset");
static_assert(offsetof(YurnFileAgentUpload, text1) == 24, "wrong offset");
static_assert(offsetof(YurnFileAgentUpload, data) == 40, "wrong offset");
static_assert(offsetof(YurnFileAgentUpload, dataLen) == 56, "wrong offset");
static_assert(sizeof(YurnFileAgentUpload) == 64, "wrong size");
static_assert(alignof(YurnFileAgentUpload) == 8, "wrong alignment");

static_assert(offsetof(YurnFileAgentResults, errorCode) == 0, "wrong offset");
static_assert(offsetof(YurnFileAgentResults, text1) == 8, "wrong offset");
static_assert(offsetof(YurnFileAgentResults, number1) == 24, "wrong offset");
static_assert(offsetof(YurnFileAgentResults, text2) == 32, "wrong offset");
static_assert(offsetof(YurnFileAgentResults, data) == 48, "wrong offset");
static_assert(offsetof(YurnFileAgentResults, dataLen) == 64, "wrong offset");
static_assert(offsetof(YurnFileAgentResults, transactionId) == 72, "wrong offset");
static_assert(sizeof(YurnFileAgentResults) == 80, "wrong size");
static_assert(alignof(YurnFileAgentResults) == 8, "wrong alignment");

// As generated code has them for every record: equality of every field, and the record as text,
// for example {.initValue = 7, .initText = "client"}.
bool operator==(const YurnFileAgentInit& lhs, const YurnFileAgentInit& rhs);
inline bool operator!=(const YurnFileAgentInit& lhs, const YurnFileAgentInit& rhs) {
    return !(lhs == rhs);
}
std::string toString(const YurnFileAgentInit& o);
bool operator==(const YurnFileAgentRequest& lhs, const YurnFileAgentRequest& rhs);
inline bool operator!=(const YurnFileAgentRequest& lhs, const YurnFileAgentRequest& rhs) {
    return !(lhs == rhs);
}
std::string toString(const YurnFileAgentRequest& o);
bool operator==(const YurnFileAgentUpload& lhs, const YurnFileAgentUpload& rhs);
inline bool operator!=(const YurnFileAgentUpload& lhs, const YurnFileAgentUpload& rhs) {
    return !(lhs == rhs);
}
std::string toString(const YurnFileAgentUpload& o);
bool operator==(const YurnFileAgentResults& lhs, const YurnFileAgentResults& rhs);
inline bool operator!=(const YurnFileAgentResults& lhs, const YurnFileAgentResults& rhs) {
    return !(lhs == rhs);
}
std::string toString(const YurnFileAgentResults& o);

}  // namespace V1_0
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
