#define LOG_TAG "kiv_file_hidl"

#include "hal/kivsyshal_callback.h"

#include <log/log.h>

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "test_hooks/hooks_in_force.h"
#include "util/strlcpy.h"

using ::android::hardware::Return;
using ::android::hardware::Void;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentResults;
using ::vendor::ruv::hardware::kivsyshal::V1_1::YurnFileAgentResults_V1_1;

namespace kivfagent {

namespace {

// Out of line: only a service that breaks its word gets here.
__attribute__((noinline)) uint64_t receivedOnly(const char* delivery, uint64_t length,
                                                size_t received) {
    ALOGE("%s(): dataLen %" PRIu64 " exceeds the %zu bytes received, delivering %zu", delivery,
          length, received, received);
    return received;
}

// The fields both result versions share, into `result`, which is zero-filled first so that
// every byte not set here (gaps, the tail of text1) stays zero. `hooks` is in force for the
// delivery and its mute hook was off.
template <typename Results>
inline void prepareResult(const HooksInForce& hooks, const char* delivery, const Results& in,
                          kivfagent_result* result) {
    memset(result, 0, sizeof(*result));
    const int forcedCode = useCallbackCode(hooks);
    result->errorCode = forcedCode != 0 ? forcedCode : in.errorCode;
    result->number1 = in.number1;
    result->transactionId = in.transactionId;
    // A text of a zero-filled record may have no character buffer at all: test before use.
    if (!in.text1.empty()) {
        strlcpy(result->text1, in.text1.c_str(), sizeof(result->text1));
    }
    result->text2 = in.text2.empty() ? nullptr : in.text2.c_str();

    // The client reads data_len bytes at data; never let it read past the bytes received.
    uint64_t length = in.dataLen;
    const size_t received = in.data.size();
    if (length > received) length = receivedOnly(delivery, length, received);
    result->data_len = length;
    result->data = length != 0 ? in.data.data() : nullptr;
}

// What both deliveries begin with: the client's callback and the hooks in force, nothing more
// when there is no callback or results are muted, else the shared fields into a result on this
// stack. `finish` completes the result and calls the client's callback with it. Always inlined,
// with the finish step inlined into it, so that each delivery costs what it did written out
// (out of line it cost a call and a frame per delivery).
template <typename Results, typename Finish>
__attribute__((always_inline)) inline void deliver(
        const std::atomic<kivfagent_result_cb>& clientCallback, const char* delivery,
        const Results& in, Finish finish) {
    const kivfagent_result_cb callback = clientCallback.load(std::memory_order_acquire);
    if (callback == nullptr) return;
    const HooksInForce hooks;
    if (useMute(hooks)) return;
    kivfagent_result result;
    prepareResult(hooks, delivery, in, &result);
    finish(hooks, callback, &result);
}

}  // namespace

Return<void> KivsyshalCallback::fagentCb(const YurnFileAgentResults& results) {
    deliver(
            result_cb, __func__, results,
            [](const HooksInForce&, kivfagent_result_cb callback, kivfagent_result* result)
                    __attribute__((always_inline)) { callback(result); });
    return Void();
}

Return<void> KivsyshalCallback::fagentCb_V1_1(const YurnFileAgentResults_V1_1& results) {
    deliver(
            result_cb, __func__, results,
            [&results](const HooksInForce& hooks, kivfagent_result_cb callback,
                       kivfagent_result* result) __attribute__((always_inline)) {
                // The forced text lives until the client's callback has returned.
                const std::unique_ptr<char, decltype(&free)> forcedHttpResp(
                        hooks.httpRespSet() ? useHttpResp(hooks) : nullptr, &free);
                if (forcedHttpResp != nullptr) {
                    result->httpResp = forcedHttpResp.get();
                } else {
                    result->httpResp =
                            results.httpResp.empty() ? nullptr : results.httpResp.c_str();
                }
                callback(result);
            });
    return Void();
}

}  // namespace kivfagent
