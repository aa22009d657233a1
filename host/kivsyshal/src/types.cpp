// Equality and text of the package's records, as generated code gives every record.

#include <vendor/ruv/hardware/kivsyshal/1.0/types.h>
#include <vendor/ruv/hardware/kivsyshal/1.1/types.h>

#include <cstdio>
#include <string>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {

namespace {

template <typename N>
std::string text(N number) {
    return std::to_string(number);
}

std::string text(double number) {
    char out[32];
    snprintf(out, sizeof(out), "%.17g", number);
    return out;
}

std::string text(const ::android::hardware::hidl_string& s) {
    return "\"" + std::string(s.c_str(), s.size()) + "\"";
}

std::string bytes(const uint8_t* data, size_t size) {
    std::string out = "[";
    for (size_t i = 0; i < size; ++i) {
        if (i != 0) out += ", ";
        out += std::to_string(data[i]);
    }
    return out + "]";
}

std::string text(const ::android::hardware::hidl_vec<uint8_t>& v) {
    return bytes(v.data(), v.size());
}

std::string text(const ::android::hardware::hidl_array<uint8_t, 16>& a) {
    return bytes(a.data(), 16);
}

}  // namespace

namespace V1_0 {

bool operator==(const YurnFileAgentInit& lhs, const YurnFileAgentInit& rhs) {
    return lhs.initValue == rhs.initValue && lhs.initText == rhs.initText;
}

std::string toString(const YurnFileAgentInit& o) {
    std::string out = "{";
    out += ".initValue = ";
    out += text(o.initValue);
    out += ", .initText = ";
    out += text(o.initText);
    return out + "}";
}

bool operator==(const YurnFileAgentRequest& lhs, const YurnFileAgentRequest& rhs) {
    return lhs.head == rhs.head && lhs.number1 == rhs.number1 &&
           lhs.transactionId == rhs.transactionId && lhs.text1 == rhs.text1 &&
           lhs.text2 == rhs.text2 && lhs.text3 == rhs.text3 && lhs.text4 == rhs.text4 &&
           lhs.number2 == rhs.number2;
}

std::string toString(const YurnFileAgentRequest& o) {
    std::string out = "{";
    out += ".head = ";
    out += text(o.head);
    out += ", .number1 = ";
    out += text(o.number1);
    out += ", .transactionId = ";
    out += text(o.transactionId);
    out += ", .text1 = ";
    out += text(o.text1);
    out += ", .text2 = ";
    out += text(o.text2);
    out += ", .text3 = ";
    out += text(o.text3);
    out += ", .text4 = ";
    out += text(o.text4);
    out += ", .number2 = ";
    out += text(o.number2);
    return out + "}";
}

bool operator==(const YurnFileAgentUpload& lhs, const YurnFileAgentUpload& rhs) {
    return lhs.head == rhs.head && lhs.number1 == rhs.number1 && lhs.number2 == rhs.number2 &&
           lhs.text1 == rhs.text1 && lhs.data == rhs.data && lhs.dataLen == rhs.dataLen;
}

std::string toString(const YurnFileAgentUpload& o) {
    std::string out = "{";
    out += ".head = ";
    out += text(o.head);
    out += ", .number1 = ";
    out += text(o.number1);
    out += ", .number2 = ";
    out += text(o.number2);
    out += ", .text1 = ";
    out += text(o.text1);
    out += ", .data = ";
    out += text(o.data);
    out += ", .dataLen = ";
    out += text(o.dataLen);
    return out + "}";
}

bool operator==(const YurnFileAgentResults& lhs, const YurnFileAgentResults& rhs) {
    return lhs.errorCode == rhs.errorCode && lhs.text1 == rhs.text1 && lhs.number1 == rhs.number1 &&
           lhs.text2 == rhs.text2 && lhs.data == rhs.data && lhs.dataLen == rhs.dataLen &&
           lhs.transactionId == rhs.transactionId;
}

std::string toString(const YurnFileAgentResults& o) {
    std::string out = "{";
    out += ".errorCode = ";
    out += text(o.errorCode);
    out += ", .text1 = ";
    out += text(o.text1);
    out += ", .number1 = ";
    out += text(o.number1);
    out += ", .text2 = ";
    out += text(o.text2);
    out += ", .data = ";
    out += text(o.data);
    out += ", .dataLen = ";
    out += text(o.dataLen);
    out += ", .transactionId = ";
    out += text(o.transactionId);
    return out + "}";
}

}  // namespace V1_0

namespace V1_1 {

bool operator==(const YurnFileAgentResults_V1_1& lhs, const YurnFileAgentResults_V1_1& rhs) {
    return lhs.errorCode == rhs.errorCode && lhs.text1 == rhs.text1 && lhs.number1 == rhs.number1 &&
           lhs.text2 == rhs.text2 && lhs.data == rhs.data && lhs.dataLen == rhs.dataLen &&
           lhs.transactionId == rhs.transactionId && lhs.httpResp == rhs.httpResp;
}

std::string toString(const YurnFileAgentResults_V1_1& o) {
    std::string out = "{";
    out += ".errorCode = ";
    out += text(o.errorCode);
    out += ", .text1 = ";
    out += text(o.text1);
    out += ", .number1 = ";
    out += text(o.number1);
    out += ", .text2 = ";
    out += text(o.text2);
    out += ", .data = ";
    out += text(o.data);
    out += ", .dataLen = ";
    out += text(o.dataLen);
    out += ", .transactionId = ";
    out += text(o.transactionId);
    out += ", .httpResp = ";
    out += text(o.httpResp);
    return out + "}";
}

}  // namespace V1_1

}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
