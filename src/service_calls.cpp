#define LOG_TAG "kiv_file_hidl"

#include "service_calls.h"

using ::android::sp;
using ::android::hardware::Return;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit;
using ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal;
using ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshalCallback;

namespace kivfagent {

void logTransportFailure(const char* operation, const ServiceOperation& callee) {
    ALOGE("%s(): HIDL interface failed on %s ", operation, callee.failedOn);
}

std::optional<int32_t> callInitialize(const char* operation, IKivsyshal& service,
                                      const YurnFileAgentInit& init,
                                      const sp<IKivsyshalCallback>& callback) {
    const Return<int32_t> ret = service.kivfagent_initialize_sys_hal(init, callback);
    if (!ret.isOk()) {
        logTransportFailure(operation, kInitializeCall);
        return std::nullopt;
    }
    return static_cast<int32_t>(ret);
}

}  // namespace kivfagent
