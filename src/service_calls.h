#pragma once

#include <vendor/ruv/hardware/kivsyshal/1.0/types.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

// Sends `request` to the service's start operation and logs its answer under `operation`.
// Returns the answer, or KIVFAGENT_FAILURE after an error line when the transport failed.
int send_start_download(
        const char* operation, ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal& service,
        const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest& request);
