// Fuzzes both delivery operations of the callback object with result records built from the
// input (texts of any length and content, any dataLen against a byte vector of any size, any
// numbers) and with the three delivery hooks and the device gate set from the input. The
// client's callback reads every byte the result points to, so AddressSanitizer catches a result
// that points past what the service sent, and compares it with what the service sent and what
// the hooks say.

#include <cutils/properties.h>
#include <utils/StrongPointer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "hal/kivsyshal_callback.h"
#include "kiv_file_agent.h"

namespace {

using kivfuzz::FuzzInput;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentResults;
using ::vendor::ruv::hardware::kivsyshal::V1_1::YurnFileAgentResults_V1_1;
namespace model = kivfuzz::model;

// Byte vectors filled with a pattern stay below this size.
constexpr uint32_t kMaxPatternData = 1 << 16;

// What the client's callback must see for the delivery in progress. Deliveries here run on the
// fuzzing thread, inside the operation's call.
struct Expected {
    bool v1_1;
    int32_t errorCode;
    std::string text1;  // at most 255 characters, no NUL
    uint64_t number1;
    const uint8_t* data;
    uint64_t dataLen;
    const char* text2;  // the record's own characters, or null
    uint32_t transactionId;
    const char* httpResp;  // the record's own characters, or null; unused when forced
    bool httpRespForced;
    std::string forcedHttpResp;
    int calls;
};

Expected* gExpected = nullptr;

// The client: reads every byte the result points to and checks it.
void* onResult(void* argument) {
    const auto* result = static_cast<const kivfagent_result*>(argument);
    Expected& expected = *gExpected;
    ++expected.calls;

    FUZZ_CHECK(result->errorCode == expected.errorCode);
    const size_t text1Length = strnlen(result->text1, sizeof(result->text1));
    FUZZ_CHECK(text1Length < sizeof(result->text1));
    FUZZ_CHECK(std::string(result->text1, text1Length) == expected.text1);
    for (size_t i = text1Length; i < sizeof(result->text1); ++i) FUZZ_CHECK(result->text1[i] == 0);
    FUZZ_CHECK(result->number1 == expected.number1);
    FUZZ_CHECK(result->transactionId == expected.transactionId);

    FUZZ_CHECK(result->data_len == expected.dataLen);
    FUZZ_CHECK(result->data == expected.data);
    for (uint64_t i = 0; i < result->data_len; ++i) {
        FUZZ_CHECK(result->data[i] == expected.data[i]);
    }

    FUZZ_CHECK(result->text2 == expected.text2);
    if (result->text2 != nullptr) FUZZ_CHECK(strlen(result->text2) < UINT32_MAX);

    if (!expected.v1_1) {
        FUZZ_CHECK(result->httpResp == nullptr);
    } else if (expected.httpRespForced) {
        FUZZ_CHECK(result->httpResp != nullptr && result->httpResp != expected.httpResp);
        FUZZ_CHECK(strcmp(result->httpResp, expected.forcedHttpResp.c_str()) == 0);
    } else {
        FUZZ_CHECK(result->httpResp == expected.httpResp);
        if (result->httpResp != nullptr) FUZZ_CHECK(strlen(result->httpResp) < UINT32_MAX);
    }
    return nullptr;
}

// A property value from the input: selector 0 gives `preferred`, 1 leaves the property unset,
// anything else the input's next text.
std::string hookValue(FuzzInput& in, const std::string& preferred) {
    switch (in.byte() % 3) {
        case 0:
            return preferred;
        case 1:
            return std::string();
        default:
            return kivfuzz::propertyValue(in.text());
    }
}

void setProperty(const char* name, const std::string& value) {
    FUZZ_CHECK(property_set(name, value.c_str()) == 0);
}

// The fields that both result versions share.
template <typename Results>
void fillResults(FuzzInput& in, Results& results) {
    results.errorCode = in.number<int32_t>();
    results.number1 = in.number<uint64_t>();
    results.transactionId = in.number<uint32_t>();
    results.text1 = in.text();
    results.text2 = in.text();
    const uint8_t dataMode = in.byte();
    if (dataMode & 1) {
        const std::string bytes = in.text();
        results.data.resize(bytes.size());
        if (!bytes.empty()) memcpy(results.data.data(), bytes.data(), bytes.size());
    } else {
        results.data.resize(in.number<uint32_t>() % kMaxPatternData);
        for (size_t i = 0; i < results.data.size(); ++i) {
            results.data[i] = static_cast<uint8_t>(i * 31 + 3);
        }
    }
    const uint64_t size = results.data.size();
    switch ((dataMode >> 1) % 4) {
        case 0:
            results.dataLen = size;
            break;
        case 1:
            results.dataLen = 0;
            break;
        case 2:  // near the vector's size, either side
            results.dataLen = size + static_cast<int8_t>(in.byte());
            break;
        default:
            results.dataLen = in.number<uint64_t>();
            break;
    }
}

template <typename Results>
void expectCommon(const Results& results, bool gate, const std::string& callbackCode,
                  Expected& expected) {
    const int forced = model::forcedCode(gate, callbackCode);
    expected.errorCode = forced != 0 ? forced : results.errorCode;
    expected.text1 = std::string(results.text1.c_str()).substr(0, 255);
    expected.number1 = results.number1;
    expected.transactionId = results.transactionId;
    // Never more than the bytes received, whatever dataLen claims.
    expected.dataLen =
            results.dataLen < results.data.size() ? results.dataLen : results.data.size();
    expected.data = expected.dataLen != 0 ? results.data.data() : nullptr;
    expected.text2 = results.text2.empty() ? nullptr : results.text2.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kivfuzz::quietLog();
    kivfuzz::privateRuntimeDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t flags = in.byte();
    const bool v1_1 = (flags & 1) != 0;

    const std::string manufacturer = hookValue(in, "DRAVENTO");
    std::string deviceModel = hookValue(in, "for arm");
    if (deviceModel == "for arm") {
        const std::string before = in.text();
        const std::string after = in.text();
        deviceModel = kivfuzz::propertyValue(before + "for arm" + after);
    }
    const std::string mute = hookValue(in, "1");
    const std::string code = std::to_string(in.byte());
    const std::string callbackCode = hookValue(in, code);
    const std::string httpResp = hookValue(in, "HTTP/1.1 200 OK");
    setProperty(kivfuzz::kManufacturerProperty, manufacturer);
    setProperty(kivfuzz::kModelProperty, deviceModel);
    setProperty(kivfuzz::kMuteProperty, mute);
    setProperty(kivfuzz::kCallbackCodeProperty, callbackCode);
    setProperty(kivfuzz::kHttpRespProperty, httpResp);
    const bool gate = model::gateOpen(manufacturer, deviceModel);

    ::android::sp<kivfagent::KivsyshalCallback> callback = new kivfagent::KivsyshalCallback();
    // Without a client callback nothing is delivered; so bit 1 drops it.
    const bool withClient = (flags & 2) == 0;
    callback->result_cb.store(withClient ? onResult : nullptr);

    Expected expected{};
    expected.v1_1 = v1_1;
    gExpected = &expected;
    if (v1_1) {
        YurnFileAgentResults_V1_1 results;
        fillResults(in, results);
        results.httpResp = in.text();
        expectCommon(results, gate, callbackCode, expected);
        expected.httpResp = results.httpResp.empty() ? nullptr : results.httpResp.c_str();
        expected.httpRespForced = gate && !httpResp.empty();
        expected.forcedHttpResp = httpResp;
        FUZZ_CHECK(callback->fagentCb_V1_1(results).isOk());
    } else {
        YurnFileAgentResults results;
        fillResults(in, results);
        expectCommon(results, gate, callbackCode, expected);
        FUZZ_CHECK(callback->fagentCb(results).isOk());
    }
    gExpected = nullptr;
    FUZZ_CHECK(expected.calls == (withClient && !model::muted(gate, mute) ? 1 : 0));
    return 0;
}
