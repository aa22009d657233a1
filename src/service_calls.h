#pragma once

// The library's calls of the service's four operations, written once for all of them. Each makes
// one synchronous call through `service`, examines the transport status before anything else and
// logs under `operation`, the name of the exported operation on whose behalf it calls:
// - after a transport failure, an error line; a transfer call then returns KIVFAGENT_FAILURE,
//   call_initialize() nullopt;
// - otherwise the service's int32 answer, which is returned unchanged (a transfer call also logs
//   it; see log_initialize_answer() for the initialize call).
// Callers keep `service` alive for the call; none of these takes a lock.

#include <utils/StrongPointer.h>
#include <vendor/ruv/hardware/kivsyshal/1.0/types.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

#include <cstdint>
#include <optional>

// Registers `callback` with the service under `init`. Does not log the answer: not every
// operation that registers reports it.
std::optional<int32_t> call_initialize(
        const char* operation, ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal& service,
        const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit& init,
        const ::android::sp<::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshalCallback>&
                callback);

// The debug line with the answer of the initialize call.
void log_initialize_answer(const char* operation, int32_t answer);

int call_start_download(
        const char* operation, ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal& service,
        const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest& request);

int call_cancel_download(
        const char* operation, ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal& service,
        const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest& request);

int call_upload_request(
        const char* operation, ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal& service,
        const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentUpload& upload);
