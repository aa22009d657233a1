#define LOG_TAG "kiv_file_hidl"

#include "connection.h"

#include <log/log.h>

#include <cstdlib>
#include <new>

#include "util/call_guard.h"

using ::android::sp;
using ::android::wp;
using ::android::hidl::base::V1_0::IBase;

#ifdef PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP
pthread_mutex_t gKivSysHalFileAgentLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
#else
pthread_mutex_t gKivSysHalFileAgentLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER;
#endif

namespace kivfagent {

// At exit the death-recipient handle is released first, then t_result (simulated_results.cpp) is
// destroyed, then the service handle is released.
sp<IKivsyshal> gKivsyshalService __attribute__((init_priority(kConstructedFirst)));
sp<KivsyshalDeathRecipient> gKivsyshalDeathRecipient
        __attribute__((init_priority(kConstructedThird)));

std::atomic<IKivsyshal*> gPublishedService{nullptr};
std::atomic<KivsyshalCallback*> gKivsyshalCallback{nullptr};

KivSysHalFileAgentLock::KivSysHalFileAgentLock() { pthread_mutex_lock(&gKivSysHalFileAgentLock); }

KivSysHalFileAgentLock::~KivSysHalFileAgentLock() {
    pthread_mutex_unlock(&gKivSysHalFileAgentLock);
}

KivsyshalDeathRecipient::~KivsyshalDeathRecipient() = default;

void KivsyshalDeathRecipient::serviceDied(uint64_t cookie, const wp<IBase>& /*who*/) {
    // Waits for any initialization or signal handling in progress; never released, since the
    // process ends below with the lock held.
    KivSysHalFileAgentLock lock;
    ALOGD("Kivsyshal service hidl died %llu", static_cast<unsigned long long>(cookie));
    gPublishedService.store(nullptr, std::memory_order_release);
    gKivsyshalService.clear();
    exit(1);
}

namespace {

// The id of the strong reference by which the connect step pins the published proxy.
const void* const kServicePin = &gPublishedService;

int connectLocked(const char* caller) {
    gKivsyshalService = IKivsyshal::getService("kivsyshal", false);
    if (gKivsyshalService == nullptr) {
        ALOGE("%s(): Failed to get IKivsyshal object", caller);
        return KIVFAGENT_SERVICE_UNAVAILABLE;
    }
    // Pin the proxy for the rest of the process, then publish it to unlocked readers.
    if (gPublishedService.load(std::memory_order_relaxed) == nullptr) {
        gKivsyshalService->incStrong(kServicePin);
        gPublishedService.store(gKivsyshalService.get(), std::memory_order_release);
    }

    gKivsyshalDeathRecipient = new (std::nothrow) KivsyshalDeathRecipient();
    if (gKivsyshalCallback.load(std::memory_order_relaxed) == nullptr) {
        KivsyshalCallback* callback = new (std::nothrow) KivsyshalCallback();
        if (callback != nullptr) {
            callback->incStrong(&gKivsyshalCallback);  // the library's own, never given back
            gKivsyshalCallback.store(callback, std::memory_order_release);
        }
    }
    if (gKivsyshalDeathRecipient == nullptr ||
        gKivsyshalCallback.load(std::memory_order_relaxed) == nullptr) {
        ALOGE("%s(): Failed to get KivsyshalCallback object", caller);
        return KIVFAGENT_SERVICE_UNAVAILABLE;
    }

    const uint64_t cookie = reinterpret_cast<uintptr_t>(gKivsyshalService.get());
    // A failed link is neither reported nor fatal.
    (void)gKivsyshalService->linkToDeath(gKivsyshalDeathRecipient, cookie).isOk();
    return 0;
}

}  // namespace

int connectToService(const char* caller) {
    return guarded(caller, KIVFAGENT_SERVICE_UNAVAILABLE,
                   [caller] { return connectLocked(caller); });
}

void resetConnectionForTesting() {
    KivSysHalFileAgentLock lock;
    IKivsyshal* pinned = gPublishedService.exchange(nullptr, std::memory_order_acq_rel);
    gKivsyshalService.clear();
    gKivsyshalDeathRecipient.clear();
    if (pinned != nullptr) {
        pinned->decStrong(kServicePin);
    }
    if (KivsyshalCallback* callback = gKivsyshalCallback.load(std::memory_order_relaxed)) {
        callback->result_cb.store(nullptr, std::memory_order_release);
    }
}

}  // namespace kivfagent
