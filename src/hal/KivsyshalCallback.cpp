#define LOG_TAG "kiv_file_hidl"

#include "hal/KivsyshalCallback.h"

#include <log/log.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "test_hooks/test_properties.h"
#include "util/strlcpy.h"

using ::android::hardware::Return;
using ::android::hardware::Void;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentResults;
using ::vendor::ruv::hardware::kivsyshal::V1_1::YurnFileAgentResults_V1_1;

namespace {

// The first steps of both deliveries: the client's callback, or null when the result is dropped
// (no callback stored, or muted). Otherwise `result` is zero-filled, so that every byte not set
// here (gaps, the tail of text1) stays zero, and holds the fields both result versions share.
template <typename Results>
kivfagent_result_cb prepareDelivery(const std::atomic<kivfagent_result_cb>& clientCallback,
                                    const char* delivery, const Results& in,
                                    kivfagent_result* result) {
    const kivfagent_result_cb callback = clientCallback.load(std::memory_order_acquire);
    if (callback == nullptr) {
        return nullptr;
    }
    if (test_get_prop_callbcak_mute() != 0) {
        return nullptr;
    }
    memset(result, 0, sizeof(*result));
    const int forcedCode = test_get_prop_callbcak_code();
    result->errorCode = forcedCode != 0 ? forcedCode : in.errorCode;
    result->number1 = in.number1;
    result->transactionId = in.transactionId;
    // A text of a zero-filled record may have no character buffer at all: test before use.
    if (!in.text1.empty()) {
        kivfagent::strlcpy(result->text1, in.text1.c_str(), sizeof(result->text1));
    }
    result->text2 = in.text2.empty() ? nullptr : in.text2.c_str();

    // The client reads data_len bytes at data; never let it read past the bytes received.
    uint64_t length = in.dataLen;
    const size_t received = in.data.size();
    if (length > received) {
        ALOGE("%s(): dataLen %" PRIu64 " exceeds the %zu bytes received, delivering %zu", delivery,
              length, received, received);
        length = received;
    }
    result->data_len = length;
    result->data = length != 0 ? in.data.data() : nullptr;
    return callback;
}

}  // namespace

Return<void> KivsyshalCallback::fagentCb(const YurnFileAgentResults& results) {
    kivfagent_result result;
    if (const kivfagent_result_cb callback =
                prepareDelivery(result_cb, __func__, results, &result)) {
        callback(&result);
    }
    return Void();
}

Return<void> KivsyshalCallback::fagentCb_V1_1(const YurnFileAgentResults_V1_1& results) {
    kivfagent_result result;
    const kivfagent_result_cb callback = prepareDelivery(result_cb, __func__, results, &result);
    if (callback == nullptr) {
        return Void();
    }
    // The forced text lives until the client's callback has returned.
    std::unique_ptr<char, decltype(&free)> forcedHttpResp(test_get_prop_httpResp(), &free);
    if (forcedHttpResp != nullptr) {
        result.httpResp = forcedHttpResp.get();
    } else {
        result.httpResp = results.httpResp.empty() ? nullptr : results.httpResp.c_str();
    }
    callback(&result);
    return Void();
}
