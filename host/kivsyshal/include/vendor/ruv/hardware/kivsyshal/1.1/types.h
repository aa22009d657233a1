#pragma once

// Records of vendor.ruv.hardware.kivsyshal@1.1. The result record repeats every field of the
// 1.0 result at the same offset and appends the HTTP response text.

#include <hidl/HidlSupport.h>
#include <vendor/ruv/hardware/kivsyshal/1.0/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_1 {

// A separate type, neither derived from the 1.0 results nor containing them, so code that turns
// one into the other copies field by field. A layout change to a shared field has to be made in
// both records to keep the offsets equal.
struct YurnFileAgentResults_V1_1 final {
    int32_t errorCode __attribute__((aligned(4)));
    ::android::hardware::hidl_string text1 __attribute__((aligned(8)));
    uint64_t number1 __attribute__((aligned(8)));
    ::android::hardware::hidl_string text2 __attribute__((aligned(8)));
    ::android::hardware::hidl_vec<uint8_t> data __attribute__((aligned(8)));
    uint64_t dataLen __attribute__((aligned(8)));
    uint32_t transactionId __attribute__((aligned(4)));
    ::android::hardware::hidl_string httpResp __attribute__((aligned(8)));
};

static_assert(offsetof(YurnFileAgentResults_V1_1, errorCode) == 0, "wrong offset");
static_assert(offsetof(YurnFileAgentResults_V1_1, text1) == 8, "wrong offset");
static_assert(offsetof(YurnFileAgentResults_V1_1, number1) == 24, "wrong offset");
static_assert(offsetof(YurnFileAgentResults_V1_1, text2) == 32, "wrong offset");
static_assert(offsetof(YurnFileAgentResults_V1_1, data) == 48, "wrong offset");
static_assert(offsetof(YurnFileAgentResults_V1_1, dataLen) == 64, "wrong offset");
static_assert(offsetof(YurnFileAgentResults_V1_1, transactionId) == 72, "wrong offset");
// transactionId ends at 76, but a hidl_string needs a multiple of 8, so httpResp starts at 80,
// exactly where the 1.0 record ends.
static_assert(offsetof(YurnFileAgentResults_V1_1, httpResp) == 80, "wrong offset");
static_assert(sizeof(YurnFileAgentResults_V1_1) == 96, "wrong size");
static_assert(alignof(YurnFileAgentResults_V1_1) == 8, "wrong alignment");

// As generated code has them for every record: equality of every field, and the record as text,
// for example {.initValue = 7, .initText = "client"}.
bool operator==(const YurnFileAgentResults_V1_1& lhs, const YurnFileAgentResults_V1_1& rhs);
inline bool operator!=(const YurnFileAgentResults_V1_1& lhs, const YurnFileAgentResults_V1_1& rhs) {
    return !(lhs == rhs);
}
std::string toString(const YurnFileAgentResults_V1_1& o);

}  // namespace V1_1
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
