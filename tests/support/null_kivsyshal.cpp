#include "null_kivsyshal.h"

using ::android::sp;
using ::android::hardware::Return;

namespace kivtest {

Return<int32_t> NullKivsyshal::kivfagent_upload_request_sys_hal(
        const hal::V1_0::YurnFileAgentUpload& /*upload*/) {
    return 0;
}

Return<int32_t> NullKivsyshal::kivfagent_initialize_sys_hal(
        const hal::V1_0::YurnFileAgentInit& /*init*/,
        const sp<hal::V1_2::IKivsyshalCallback>& callback) {
    std::lock_guard<std::mutex> guard(mLock);
    mCallback = callback;
    return 0;
}

sp<hal::V1_2::IKivsyshalCallback> NullKivsyshal::callback() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mCallback;
}

Return<int32_t> NullKivsyshal::kivfagent_start_download_sys_hal(
        const hal::V1_0::YurnFileAgentRequest& /*request*/) {
    return 0;
}

Return<int32_t> NullKivsyshal::yurnfagent_cancel_download_sys_hal(
        const hal::V1_0::YurnFileAgentRequest& /*request*/) {
    return 0;
}

}  // namespace kivtest
