#pragma once

// An IKivsyshal service that answers with what the platform says about the caller of each
// call: initialize with the calling pid, upload with the calling uid. The other two answer 0.

#include <hwbinder/IPCThreadState.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include "null_kivsyshal.h"

class CallingProcessService : public kivtest::NullKivsyshal {
  public:
    ::android::hardware::Return<int32_t> kivfagent_upload_request_sys_hal(
            const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentUpload&) override {
        return static_cast<int32_t>(::android::hardware::IPCThreadState::self()->getCallingUid());
    }
    ::android::hardware::Return<int32_t> kivfagent_initialize_sys_hal(
            const ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit&,
            const ::android::sp<::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshalCallback>&)
            override {
        return static_cast<int32_t>(::android::hardware::IPCThreadState::self()->getCallingPid());
    }
};
