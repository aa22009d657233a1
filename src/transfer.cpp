#define LOG_TAG "kiv_file_hidl"

#include "transfer.h"

#include <log/log.h>

#include <optional>

#include "agent_state.h"
#include "hal/conversions.h"
#include "kiv_file_agent.h"
#include "operation_checks.h"
#include "test_hooks/simulated_results.h"
#include "util/call_guard.h"

// The transfer operations never take gKivSysHalFileAgentLock: they read the service through
// acquire_service(), so they do not wait for a running initialization, and the strong reference
// that their thread holds keeps the proxy alive for the call in progress.

using ::android::sp;
using ::android::hardware::Return;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentUpload;

namespace {

// The checks of every transfer operation before it converts its record: the common ones, then
// the connection. Returns the code to return at once, or nullopt with the service in *service.
std::optional<int> beginTransfer(const char* operation, const void* record, IKivsyshal** service) {
    if (const std::optional<int> code = check_preconditions(operation, record != nullptr)) {
        return code;
    }
    *service = acquire_service();
    if (*service == nullptr) {
        ALOGE("%s(): Agent not init, please call kivfagent_initialize() first", operation);
        return KIVFAGENT_FAILURE;
    }
    return std::nullopt;
}

}  // namespace

int send_start_download(const char* operation, IKivsyshal& service,
                        const YurnFileAgentRequest& request) {
    Return<int32_t> ret = service.kivfagent_start_download_sys_hal(request);
    if (!ret.isOk()) {
        ALOGE("%s(): HIDL interface failed on yurnfagent_start_download ", operation);
        return KIVFAGENT_FAILURE;
    }
    const int32_t value = ret;
    ALOGD("%s(): kivsyshal::kivfagent_start_download_sys_hal() returns %d", operation, value);
    return value;
}

int kivfagent_start_download(const kivfagent_transfer_params* transfer) {
    static constexpr char kName[] = "kivfagent_start_download";
    return kivfagent::guarded(kName, KIVFAGENT_FAILURE, [transfer]() -> int {
        IKivsyshal* service = nullptr;
        if (const auto code = beginTransfer(kName, transfer, &service)) {
            return *code;
        }
        const YurnFileAgentRequest request = convert_transfer_params(*transfer);
        if (test_check_callback_code_n_do(static_cast<int>(transfer->transactionId)) != 0) {
            ALOGD("%s:%d exit", kName, 520);
            return KIVFAGENT_SUCCESS;
        }
        return send_start_download(kName, *service, request);
    });
}

int kivfagent_cancel_download(const kivfagent_transfer_params* transfer) {
    static constexpr char kName[] = "kivfagent_cancel_download";
    return kivfagent::guarded(kName, KIVFAGENT_FAILURE, [transfer]() -> int {
        IKivsyshal* service = nullptr;
        if (const auto code = beginTransfer(kName, transfer, &service)) {
            return *code;
        }
        const YurnFileAgentRequest request = convert_cancel_params(*transfer);
        if (test_check_callback_code_n_do(static_cast<int>(transfer->transactionId)) != 0) {
            ALOGD("%s:%d exit", kName, 583);
            return KIVFAGENT_SUCCESS;
        }
        Return<int32_t> ret = service->yurnfagent_cancel_download_sys_hal(request);
        if (!ret.isOk()) {
            ALOGE("%s(): HIDL interface failed on yurnfagent_cancel_download ", kName);
            return KIVFAGENT_FAILURE;
        }
        const int32_t value = ret;
        ALOGD("%s(): kivsyshal->yurnfagent_cancel_download_sys_hal() returns %d", kName, value);
        return value;
    });
}

int kivfagent_upload_request(const kivfagent_upload_params* upload) {
    static constexpr char kName[] = "kivfagent_upload_request";
    return kivfagent::guarded(kName, KIVFAGENT_FAILURE, [upload]() -> int {
        IKivsyshal* service = nullptr;
        if (const auto code = beginTransfer(kName, upload, &service)) {
            return *code;
        }
        const std::optional<YurnFileAgentUpload> request = convert_upload_params(*upload);
        if (!request) {
            ALOGE("%s(): data_len %d is negative, returns %d", kName, upload->data_len,
                  KIVFAGENT_INVALID_ARG);
            return KIVFAGENT_INVALID_ARG;
        }
        if (test_check_callback_code_n_do(2222) != 0) {
            ALOGD("%s:%d exit", kName, 644);
            return KIVFAGENT_SUCCESS;
        }
        Return<int32_t> ret = service->kivfagent_upload_request_sys_hal(*request);
        if (!ret.isOk()) {
            ALOGE("%s(): HIDL interface failed on yurnfagent_upload ", kName);
            return KIVFAGENT_FAILURE;
        }
        const int32_t value = ret;
        ALOGD("%s(): kivsyshal::kivfagent_upload_request_sys_hal() returns %d", kName, value);
        return value;
    });
}

int yurnfagent_start_download(const kivfagent_transfer_params* transfer) {
    return kivfagent_start_download(transfer);
}

int yurnfagent_cancel_download(const kivfagent_transfer_params* transfer) {
    return kivfagent_cancel_download(transfer);
}

int yurnfagent_upload_request(const kivfagent_upload_params* upload) {
    return kivfagent_upload_request(upload);
}
