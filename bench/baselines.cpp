/*
 * Turns a transfer record into a request sent over the caller's service handle and, in the other
 * direction, a version 1.1 result into a zeroed client record handed to the stored callback.
 * Delivery reads gFairClientCallback afresh for each result, and a null there drops the result
 * without building a record.
 */
#include "baselines.h"

#include <log/log.h>

#include <cstring>

#include "transfer_record.h"

namespace hal = ::vendor::ruv::hardware::kivsyshal;
using ::android::hardware::Return;
using ::android::hardware::Void;

namespace kivbench {

int directStartDownload(hal::V1_2::IKivsyshal& service, const kivfagent_transfer_params& params) {
    const hal::V1_0::YurnFileAgentRequest request = makeRequest(params);
    const Return<int32_t> ret = service.kivfagent_start_download_sys_hal(request);
    if (!ret.isOk()) return KIVFAGENT_FAILURE;
    const int32_t answer = ret;
    __android_log_print(ANDROID_LOG_DEBUG, "kiv_file_hidl", "%s(): %s returns %d",
                        "kivfagent_start_download", "kivsyshal::kivfagent_start_download_sys_hal()",
                        answer);
    return answer;
}

std::atomic<kivfagent_result_cb> gFairClientCallback{nullptr};

namespace {

// strlcpy semantics, as the library copies text1.
size_t boundedCopy(char* dst, const char* src, size_t size) {
    const size_t length = strlen(src);
    // The length must be below size to leave room for the terminator: with size 8, a text of 10
    // characters gives n = 7 and a return of 10. A size of 0 would wrap size - 1.
    const size_t n = length < size ? length : size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return length;
}

}  // namespace

class FairCallback : public hal::V1_2::IKivsyshalCallback {
  public:
    Return<void> fagentCb(const hal::V1_0::YurnFileAgentResults& /*results*/) override {
        return Void();
    }
    Return<void> fagentCb_V1_1(const hal::V1_1::YurnFileAgentResults_V1_1& in) override;
};

Return<void> FairCallback::fagentCb_V1_1(const hal::V1_1::YurnFileAgentResults_V1_1& in) {
    const kivfagent_result_cb callback = gFairClientCallback.load(std::memory_order_acquire);
    if (callback == nullptr) return Void();
    kivfagent_result result;
    memset(&result, 0, sizeof(result));
    result.errorCode = in.errorCode;
    result.number1 = in.number1;
    result.transactionId = in.transactionId;
    if (!in.text1.empty()) boundedCopy(result.text1, in.text1.c_str(), sizeof(result.text1));
    // text2, data and httpResp point into `in` and are not copied, so the client may use them only
    // until its callback returns.
    result.text2 = in.text2.empty() ? nullptr : in.text2.c_str();
    uint64_t length = in.dataLen;
    // The shorter length wins: a dataLen of 100 with 64 bytes held gives 64.
    if (length > in.data.size()) length = in.data.size();
    result.data_len = length;
    result.data = length != 0 ? in.data.data() : nullptr;
    result.httpResp = in.httpResp.empty() ? nullptr : in.httpResp.c_str();
    callback(&result);
    return Void();
}

::android::sp<hal::V1_1::IKivsyshalCallback> makeFairCallback() { return new FairCallback(); }

}  // namespace kivbench
