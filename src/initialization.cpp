#define LOG_TAG "kiv_file_hidl"

#include <log/log.h>

#include <optional>

#include "agent_state.h"
#include "hal/conversions.h"
#include "kiv_file_agent.h"
#include "operation_checks.h"
#include "signal_handler.h"
#include "test_hooks/simulated_results.h"
#include "test_hooks/test_properties.h"
#include "transfer.h"
#include "util/call_guard.h"

using ::android::hardware::Return;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest;
using CallbackInterface = ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshalCallback;

namespace {

// What both initialization operations do once they hold gKivSysHalFileAgentLock: connect if
// needed, store the client's callback and register the callback object with the service.
// Returns the code to hand back, or nullopt with the service's answer in *answer.
std::optional<int> registerLocked(const char* operation, const kivfagent_init_params& params,
                                  int32_t* answer) {
    if (gKivsyshalService == nullptr) {
        if (const int code = connect_to_service(operation); code != 0) {
            return code;
        }
    }
    KivsyshalCallback* callback = gKivsyshalCallback.load(std::memory_order_relaxed);
    if (callback == nullptr) {  // only after the connect step ran out of memory
        ALOGE("%s(): Failed to get KivsyshalCallback object", operation);
        return KIVFAGENT_SERVICE_UNAVAILABLE;
    }
    callback->result_cb.store(params.result_cb, std::memory_order_release);

    const YurnFileAgentInit init = convert_init_params(params);
    Return<int32_t> ret = gKivsyshalService->kivfagent_initialize_sys_hal(
            init, ::android::sp<CallbackInterface>(callback));
    if (!ret.isOk()) {
        ALOGE("%s(): HIDL interface failed on yurnfagent_initialize ", operation);
        return KIVFAGENT_FAILURE;
    }
    *answer = ret;
    return std::nullopt;
}

}  // namespace

int kivfagent_initialize(const kivfagent_init_params* params) {
    static constexpr char kName[] = "kivfagent_initialize";
    return kivfagent::guarded(kName, KIVFAGENT_FAILURE, [params]() -> int {
        if (const std::optional<int> code = check_preconditions(kName, params != nullptr)) {
            return *code;
        }
        KivSysHalFileAgentLock lock;
        int32_t answer = 0;
        if (const auto code = registerLocked(kName, *params, &answer)) {
            return *code;
        }
        ALOGD("%s(): kivsyshal::kivfagent_initialize_sys_hal() returns %d", kName, answer);
        install_signal_handlers();
        if (const int code = test_get_prop_callbcak_code(); code != 0) {
            start_simulated_result(code, 1111);
            ALOGD("%s:%d exit", kName, 460);
            return KIVFAGENT_SUCCESS;
        }
        return answer;
    });
}

int kivfagent_init_start_download(const kivfagent_init_params* params,
                                  const kivfagent_transfer_params* transfer) {
    static constexpr char kName[] = "kivfagent_init_start_download";
    return kivfagent::guarded(kName, KIVFAGENT_FAILURE, [params, transfer]() -> int {
        if (const std::optional<int> code =
                    check_preconditions(kName, params != nullptr && transfer != nullptr)) {
            return *code;
        }
        KivSysHalFileAgentLock lock;
        int32_t answer = 0;
        if (const auto code = registerLocked(kName, *params, &answer)) {
            return *code;
        }
        if (answer != 0) {
            ALOGD("%s(): kivsyshal::kivfagent_initialize_sys_hal() returns %d", kName, answer);
            return answer;
        }
        install_signal_handlers();

        const YurnFileAgentRequest request = convert_transfer_params(*transfer);
        if (test_check_callback_code_n_do(static_cast<int>(transfer->transactionId)) != 0) {
            ALOGD("%s:%d exit", kName, 759);
            return KIVFAGENT_SUCCESS;
        }
        return send_start_download(kName, *gKivsyshalService, request);
    });
}

int yurnfagent_initialize(const kivfagent_init_params* params) {
    return kivfagent_initialize(params);
}

int yurnfagent_init_start_download(const kivfagent_init_params* params,
                                   const kivfagent_transfer_params* transfer) {
    return kivfagent_init_start_download(params, transfer);
}
