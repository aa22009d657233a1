// Holds at most one service per process in a locked global handle. Start fills the handle only
// after registration succeeds, and stop empties it before tearing the service down, so a failed
// start leaves nothing to stop.
#define LOG_TAG "kivsyshal_ref"

#include <errno.h>
#include <fcntl.h>
#include <hidl/HostServiceManagement.h>
#include <kivsyshal_reference/ReferenceKivsyshal.h>
#include <kivsyshal_reference/reference_service.h>
#include <log/log.h>
#include <unistd.h>

#include <mutex>

using ::android::sp;
using ::vendor::ruv::hardware::kivsyshal::V1_2::implementation::ReferenceKivsyshal;

namespace {

constexpr char kInstance[] = "kivsyshal";

std::mutex gServiceLock;
// The service that kivsyshal_reference_start() registered; guarded by gServiceLock.
sp<ReferenceKivsyshal> gService;

}  // namespace

extern "C" int kivsyshal_reference_start(const char* root_dir) {
    if (root_dir == nullptr || root_dir[0] == '\0') return -EINVAL;
    // Opened only to obtain a precise errno, such as -ENOENT for a missing path, which the bool
    // from isReady() cannot give.
    const int probe = open(root_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe < 0) return -errno;
    close(probe);

    // A service that fails to start is dropped only after gServiceLock is released.
    sp<ReferenceKivsyshal> service;
    // Held through registration, so of two concurrent starts the second sees the first's outcome.
    std::lock_guard<std::mutex> guard(gServiceLock);
    if (gService != nullptr) return -EALREADY;
    service = new ReferenceKivsyshal(root_dir);
    if (!service->isReady()) {
        service->shutdown();
        return -EIO;
    }
    const ::android::status_t status = service->registerAsService(kInstance);
    if (status != ::android::OK) {
        ALOGE("registering as \"%s\" failed: %d", kInstance, status);
        service->shutdown();
        // Keeps failures negative: a status of 5 becomes -EIO.
        return status < 0 ? status : -EIO;
    }
    gService = service;
    return 0;
}

extern "C" void kivsyshal_reference_stop(void) {
    sp<ReferenceKivsyshal> service;
    {
        // Covers only the handover; shutdown() joins the workers with the lock free.
        std::lock_guard<std::mutex> guard(gServiceLock);
        service = std::move(gService);
        gService = nullptr;
    }
    if (service == nullptr) return;
    ::android::hardware::host::unregisterService(service);
    service->shutdown();
}
