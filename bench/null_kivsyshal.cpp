#include "null_kivsyshal.h"

using ::android::sp;
using ::android::hardware::Return;

namespace kivbench {

Return<int32_t> NullKivsyshal::kivfagent_upload_request_sys_hal(
        const hal::V1_0::YurnFileAgentUpload& /*upload*/) {
    return 0;
}

Return<int32_t> NullKivsyshal::kivfagent_initialize_sys_hal(
        const hal::V1_0::YurnFileAgentInit& /*init*/,
        const sp<hal::V1_2::IKivsyshalCallback>& /*callback*/) {
    return 0;
}

Return<int32_t> NullKivsyshal::kivfagent_start_download_sys_hal(
        const hal::V1_0::YurnFileAgentRequest& /*request*/) {
    return 0;
}

Return<int32_t> NullKivsyshal::yurnfagent_cancel_download_sys_hal(
        const hal::V1_0::YurnFileAgentRequest& /*request*/) {
    return 0;
}

}  // namespace kivbench
