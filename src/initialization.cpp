#define LOG_TAG "kiv_file_hidl"

#include <log/log.h>

#include <optional>

#include "connection.h"
#include "hal/conversions.h"
#include "kiv_file_agent.h"
#include "preconditions.h"
#include "service_calls.h"
#include "signal_handler.h"
#include "test_hooks/simulated_results.h"
#include "util/call_guard.h"

using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest;
using CallbackInterface = ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshalCallback;

namespace kivfagent {
namespace {

// The steps that both initialization operations share: the checks, then, under
// gKivSysHalFileAgentLock, the connect step if needed, the client's callback stored and the
// callback object registered with the service. What follows the service's answer differs:
// `then(hooks, answer)` gives the result, with the lock still held. The hooks in force are read
// once, at the start, as one answer.
template <typename Then>
int initializeThen(const char* operation, const kivfagent_init_params* params, bool recordsPresent,
                   Then&& then) {
    return guarded(operation, KIVFAGENT_FAILURE, [&]() -> int {
        const HooksInForce hooks;
        if (const std::optional<int> code = checkPreconditions(hooks, operation, recordsPresent)) {
            return *code;
        }
        KivSysHalFileAgentLock lock;
        if (gKivsyshalService == nullptr) {
            if (const int code = connectToService(operation); code != 0) {
                return code;
            }
        }
        KivsyshalCallback* callback = gKivsyshalCallback.load(std::memory_order_relaxed);
        if (callback == nullptr) {  // only after the connect step ran out of memory
            ALOGE("%s(): Failed to get KivsyshalCallback object", operation);
            return KIVFAGENT_SERVICE_UNAVAILABLE;
        }
        callback->result_cb.store(params->result_cb, std::memory_order_release);

        const std::optional<int32_t> answer =
                callInitialize(operation, *gKivsyshalService, convert_init_params(*params),
                               ::android::sp<CallbackInterface>(callback));
        if (!answer) {
            return KIVFAGENT_FAILURE;
        }
        return then(hooks, *answer);
    });
}

constexpr char kInitializeName[] = "kivfagent_initialize";
constexpr char kInitStartDownloadName[] = "kivfagent_init_start_download";

// What kivfagent_initialize does with the service's answer.
int initializeAnswered(const HooksInForce& hooks, int32_t answer) {
    logInitializeAnswer(kInitializeName, answer);
    install_signal_handlers();
    if (simulatedResultTakesOver(hooks, kInitializeName, 460, 1111)) {
        return KIVFAGENT_SUCCESS;
    }
    return answer;
}

// What kivfagent_init_start_download does with the service's answer: the download only after 0.
int initStartDownloadAnswered(const HooksInForce& hooks, const kivfagent_transfer_params& transfer,
                              int32_t answer) {
    if (answer != 0) {
        logInitializeAnswer(kInitStartDownloadName, answer);
        return answer;
    }
    install_signal_handlers();
    const YurnFileAgentRequest request = convert_transfer_params(transfer);
    if (simulatedResultTakesOver(hooks, kInitStartDownloadName, 759,
                                 static_cast<int>(transfer.transactionId))) {
        return KIVFAGENT_SUCCESS;
    }
    return callStartDownload(kInitStartDownloadName, *gKivsyshalService, request);
}

}  // namespace
}  // namespace kivfagent

int kivfagent_initialize(const kivfagent_init_params* params) {
    using namespace kivfagent;
    return initializeThen(kInitializeName, params, params != nullptr, initializeAnswered);
}

int kivfagent_init_start_download(const kivfagent_init_params* params,
                                  const kivfagent_transfer_params* transfer) {
    using namespace kivfagent;
    return initializeThen(kInitStartDownloadName, params, params != nullptr && transfer != nullptr,
                          [transfer](const HooksInForce& hooks, int32_t answer) {
                              return initStartDownloadAnswered(hooks, *transfer, answer);
                          });
}

int yurnfagent_initialize(const kivfagent_init_params* params) {
    return kivfagent_initialize(params);
}

int yurnfagent_init_start_download(const kivfagent_init_params* params,
                                   const kivfagent_transfer_params* transfer) {
    return kivfagent_init_start_download(params, transfer);
}
