#pragma once

// What a client would write without the library, as fair baselines of the library's two hot
// paths. Each lives in a unit of its own (baselines.cpp), as a client's code lives apart from the
// library, so that the benchmark loop cannot inline or devirtualise it where the library's
// exported operation and callback object stay calls.

#include <utils/StrongPointer.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

#include <atomic>
#include <cstdint>

#include "kiv_file_agent.h"

namespace kivbench {

// A download started by the client itself: it builds the request the library's conversion
// builds, calls the service through a handle it holds, checks the transport and writes the same
// answer line as the library ("%s(): %s returns %d" at debug priority under the library's tag,
// so filtered exactly as the library's is). Returns the answer, or KIVFAGENT_FAILURE.
int directStartDownload(::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal& service,
                        const kivfagent_transfer_params& params);

// The client callback a fair callback object calls; set before the first delivery.
extern std::atomic<kivfagent_result_cb> gFairClientCallback;

// A callback object that does by hand what the library's does for a version 1.1 result, reading
// no property: it loads the stored client callback, zeroes the client record, copies the same
// fields with the same bounds and calls the client.
::android::sp<::vendor::ruv::hardware::kivsyshal::V1_1::IKivsyshalCallback> makeFairCallback();

}  // namespace kivbench
