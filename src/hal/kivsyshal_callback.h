#pragma once

#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

#include <atomic>

#include "kiv_file_agent.h"

namespace kivfagent {

// The one object through which the service reports results to this process. Each delivery
// turns the service's record into a kivfagent_result on the delivering thread's stack, applies
// the test hooks and calls the client's callback. Deliveries take no lock and may run
// concurrently on the HIDL runtime's threads and on simulated-result threads.
class KivsyshalCallback : public ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshalCallback {
  public:
    ::android::hardware::Return<void> fagentCb(
            const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentResults& results) override;
    ::android::hardware::Return<void> fagentCb_V1_1(
            const ::vendor::ruv::hardware::kivsyshal::V1_1::YurnFileAgentResults_V1_1& results)
            override;

    // The client's callback; null drops results. Written by the initialization operations
    // under gKivSysHalFileAgentLock, read by deliveries without it: one word, stored and loaded
    // atomically, so a delivery that overlaps a re-initialization calls the old or the new one.
    std::atomic<kivfagent_result_cb> result_cb{nullptr};
};

}  // namespace kivfagent
