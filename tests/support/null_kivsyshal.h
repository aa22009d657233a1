#pragma once

// A service that answers 0 to everything and keeps only the callback of the latest
// initialization (as a service does): what a test needs when the service is beside the point,
// and what a benchmark calls so that it measures the caller's side of a call and not the
// bookkeeping of a test fake. A test overrides only the operations it is about.

#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <mutex>

namespace kivtest {

namespace hal = ::vendor::ruv::hardware::kivsyshal;

class NullKivsyshal : public hal::V1_2::IKivsyshal {
  public:
    ::android::hardware::Return<int32_t> kivfagent_upload_request_sys_hal(
            const hal::V1_0::YurnFileAgentUpload& upload) override;
    ::android::hardware::Return<int32_t> kivfagent_initialize_sys_hal(
            const hal::V1_0::YurnFileAgentInit& init,
            const ::android::sp<hal::V1_2::IKivsyshalCallback>& callback) override;
    ::android::hardware::Return<int32_t> kivfagent_start_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest& request) override;
    ::android::hardware::Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest& request) override;

    // The callback object of the latest initialization, or null.
    ::android::sp<hal::V1_2::IKivsyshalCallback> callback() const;

  private:
    mutable std::mutex mLock;
    ::android::sp<hal::V1_2::IKivsyshalCallback> mCallback;
};

}  // namespace kivtest
