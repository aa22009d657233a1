#define LOG_TAG "kiv_file_hidl"

#include "service_calls.h"

#include <log/log.h>

#include "kiv_file_agent.h"

using ::android::sp;
using ::android::hardware::Return;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentUpload;
using ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal;
using ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshalCallback;

namespace {

// How the log names one of the service's operations.
struct ServiceOperation {
    // Completes "%s(): HIDL interface failed on %s " (the trailing blank is part of the line).
    const char* failedOn;
    // Completes "%s(): %s returns %d".
    const char* callee;
};

constexpr ServiceOperation kInitialize{"yurnfagent_initialize",
                                       "kivsyshal::kivfagent_initialize_sys_hal()"};
constexpr ServiceOperation kStartDownload{"yurnfagent_start_download",
                                          "kivsyshal::kivfagent_start_download_sys_hal()"};
constexpr ServiceOperation kCancelDownload{"yurnfagent_cancel_download",
                                           "kivsyshal->yurnfagent_cancel_download_sys_hal()"};
constexpr ServiceOperation kUploadRequest{"yurnfagent_upload",
                                          "kivsyshal::kivfagent_upload_request_sys_hal()"};

// The transport first: a value is taken from `ret` only once the call is known to have arrived.
std::optional<int32_t> answerOf(const char* operation, const ServiceOperation& callee,
                                const Return<int32_t>& ret) {
    if (!ret.isOk()) {
        ALOGE("%s(): HIDL interface failed on %s ", operation, callee.failedOn);
        return std::nullopt;
    }
    return static_cast<int32_t>(ret);
}

void logAnswer(const char* operation, const ServiceOperation& callee, int32_t answer) {
    ALOGD("%s(): %s returns %d", operation, callee.callee, answer);
}

// A transfer's answer, logged, or KIVFAGENT_FAILURE after a transport failure.
int transferAnswerOf(const char* operation, const ServiceOperation& callee,
                     const Return<int32_t>& ret) {
    const std::optional<int32_t> answer = answerOf(operation, callee, ret);
    if (!answer) {
        return KIVFAGENT_FAILURE;
    }
    logAnswer(operation, callee, *answer);
    return *answer;
}

}  // namespace

std::optional<int32_t> call_initialize(const char* operation, IKivsyshal& service,
                                       const YurnFileAgentInit& init,
                                       const sp<IKivsyshalCallback>& callback) {
    return answerOf(operation, kInitialize, service.kivfagent_initialize_sys_hal(init, callback));
}

void log_initialize_answer(const char* operation, int32_t answer) {
    logAnswer(operation, kInitialize, answer);
}

int call_start_download(const char* operation, IKivsyshal& service,
                        const YurnFileAgentRequest& request) {
    return transferAnswerOf(operation, kStartDownload,
                            service.kivfagent_start_download_sys_hal(request));
}

int call_cancel_download(const char* operation, IKivsyshal& service,
                         const YurnFileAgentRequest& request) {
    return transferAnswerOf(operation, kCancelDownload,
                            service.yurnfagent_cancel_download_sys_hal(request));
}

int call_upload_request(const char* operation, IKivsyshal& service,
                        const YurnFileAgentUpload& upload) {
    return transferAnswerOf(operation, kUploadRequest,
                            service.kivfagent_upload_request_sys_hal(upload));
}
