#pragma once

// The library's calls of the service's four operations, written once for all of them. Each makes
// one synchronous call through `service`, examines the transport status before anything else and
// logs under `operation`, the name of the exported operation on whose behalf it calls:
// - after a transport failure, an error line; a transfer call then returns KIVFAGENT_FAILURE,
//   callInitialize() nullopt;
// - otherwise the service's int32 answer, which is returned unchanged (a transfer call also logs
//   it; see logInitializeAnswer() for the initialize call).
// Callers keep `service` alive for the call; none of these takes a lock. The transfer calls are
// inline: each is the last step of its operation, with its answer line.

#include <log/log.h>
#include <utils/StrongPointer.h>
#include <vendor/ruv/hardware/kivsyshal/1.0/types.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

#include <cstdint>
#include <optional>

#include "kiv_file_agent.h"

namespace kivfagent {

// How the log names one of the service's operations.
struct ServiceOperation {
    // Completes "%s(): HIDL interface failed on %s " (the trailing blank is part of the line).
    const char* failedOn;
    // Completes "%s(): %s returns %d".
    const char* callee;
};

inline constexpr ServiceOperation kInitializeCall{"yurnfagent_initialize",
                                                  "kivsyshal::kivfagent_initialize_sys_hal()"};
inline constexpr ServiceOperation kStartDownloadCall{
        "yurnfagent_start_download", "kivsyshal::kivfagent_start_download_sys_hal()"};
inline constexpr ServiceOperation kCancelDownloadCall{
        "yurnfagent_cancel_download", "kivsyshal->yurnfagent_cancel_download_sys_hal()"};
inline constexpr ServiceOperation kUploadRequestCall{
        "yurnfagent_upload", "kivsyshal::kivfagent_upload_request_sys_hal()"};

// The error line of a transport failure. Out of line: only a failed call gets here.
__attribute__((noinline)) void logTransportFailure(const char* operation,
                                                   const ServiceOperation& callee);

// "%s(): %s returns %d", at debug priority.
inline void logAnswer(const char* operation, const ServiceOperation& callee, int32_t answer) {
    __android_log_print(ANDROID_LOG_DEBUG, "kiv_file_hidl", "%s(): %s returns %d", operation,
                        callee.callee, answer);
}

// A transfer's answer, logged, or KIVFAGENT_FAILURE after a transport failure. The transport
// first: a value is taken from `ret` only once the call is known to have arrived.
inline int transferAnswerOf(const char* operation, const ServiceOperation& callee,
                            const ::android::hardware::Return<int32_t>& ret) {
    if (!ret.isOk()) {
        logTransportFailure(operation, callee);
        return KIVFAGENT_FAILURE;
    }
    const int32_t answer = ret;
    logAnswer(operation, callee, answer);
    return answer;
}

// Registers `callback` with the service under `init`. Does not log the answer: not every
// operation that registers reports it.
std::optional<int32_t> callInitialize(
        const char* operation, ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal& service,
        const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit& init,
        const ::android::sp<::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshalCallback>&
                callback);

// The debug line with the answer of the initialize call.
inline void logInitializeAnswer(const char* operation, int32_t answer) {
    logAnswer(operation, kInitializeCall, answer);
}

inline int callStartDownload(
        const char* operation, ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal& service,
        const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest& request) {
    return transferAnswerOf(operation, kStartDownloadCall,
                            service.kivfagent_start_download_sys_hal(request));
}

inline int callCancelDownload(
        const char* operation, ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal& service,
        const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest& request) {
    return transferAnswerOf(operation, kCancelDownloadCall,
                            service.yurnfagent_cancel_download_sys_hal(request));
}

inline int callUploadRequest(
        const char* operation, ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal& service,
        const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentUpload& upload) {
    return transferAnswerOf(operation, kUploadRequestCall,
                            service.kivfagent_upload_request_sys_hal(upload));
}

}  // namespace kivfagent
