#pragma once

// The library's process-wide connection to the service: one service handle, one callback
// object, one death recipient and one recursive lock. The connection is made by the first
// initialization that obtains the service and lasts until the process ends.

#include <hidl/HidlSupport.h>
#include <pthread.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <atomic>
#include <cstdint>

#include "hal/kivsyshal_callback.h"
#include "kiv_file_agent.h"

// Recursive, statically initialised, never destroyed. Held by the initialization operations from
// after their argument checks to their end, by the signal handler for its whole run and by
// serviceDied until the process ends. Recursive so that a signal handled on a thread that holds it
// re-enters. Exported: a test client may take it too, through KivSysHalFileAgentLock.
KIVFAGENT_API extern pthread_mutex_t gKivSysHalFileAgentLock;

namespace kivfagent {

using ::vendor::ruv::hardware::kivsyshal::V1_2::IKivsyshal;

// The service handle. Written only with gKivSysHalFileAgentLock held: set by the connect step,
// cleared by serviceDied. Holders of the lock read it directly. Everybody else goes through
// acquireService(), never through this sp, whose copy is not atomic.
extern ::android::sp<IKivsyshal> gKivsyshalService;

// The proxy in gKivsyshalService, published for readers without the lock. Written only with
// gKivSysHalFileAgentLock held: stored (release) once, after the connect step has pinned the
// proxy with a strong reference of its own that is never given back; cleared by serviceDied.
// Read without the lock only through acquireService() (acquire). Because the pin keeps the
// proxy alive until the process ends, a reader that loaded the pointer may use it for as long as
// it likes, even while serviceDied runs, without a reference of its own.
extern std::atomic<IKivsyshal*> gPublishedService;

// The one callback object. Created by the connect step, with gKivSysHalFileAgentLock held, with
// a strong reference of the library's own that is never given back, so it lives until the process
// ends; stored (release) once and never replaced. Holders of the lock load it relaxed; the
// simulated-result threads, which do not take the lock, load it with acquire.
extern std::atomic<KivsyshalCallback*> gKivsyshalCallback;

// Ends the process with status 1 when the linked service dies.
class KivsyshalDeathRecipient : public ::android::hardware::hidl_death_recipient {
  public:
    void serviceDied(uint64_t cookie,
                     const ::android::wp<::android::hidl::base::V1_0::IBase>& who) override;
    ~KivsyshalDeathRecipient() override;
};

// The death recipient linked to the service. Written only by the connect step, with
// gKivSysHalFileAgentLock held, and read by nobody else: it holds the strong reference that keeps
// the recipient alive while the service may die. Constructed after gKivsyshalService and
// t_result (see kConstructedThird), so that at exit it is released first.
extern ::android::sp<KivsyshalDeathRecipient> gKivsyshalDeathRecipient;

// Takes gKivSysHalFileAgentLock for its lifetime (at once if this thread already holds it).
class KivSysHalFileAgentLock {
  public:
    KivSysHalFileAgentLock();
    ~KivSysHalFileAgentLock();
    KivSysHalFileAgentLock(const KivSysHalFileAgentLock&) = delete;
    KivSysHalFileAgentLock& operator=(const KivSysHalFileAgentLock&) = delete;
};

// The connect step; the caller holds gKivSysHalFileAgentLock and gKivsyshalService is empty.
// `caller` names the operation in the log. Returns 0, or KIVFAGENT_SERVICE_UNAVAILABLE after an
// error line.
int connectToService(const char* caller);

// The connected service, or null before the first connection (and after serviceDied). Safe
// without the lock. The returned proxy stays valid until the process ends: the connect step's
// pin is never given back (but by resetConnectionForTesting(), which no call may overlap), so
// a caller needs no strong reference of its own, and transfers on many threads never write the
// proxy's one reference count.
inline IKivsyshal* acquireService() { return gPublishedService.load(std::memory_order_acquire); }

// For tests: returns the connection to its state at load, as if no initialization had connected.
// Unpublishes the service proxy and gives back the connect step's own strong reference to it,
// drops the service and death-recipient handles, and clears the client callback stored in the
// callback object, which itself lives on as it does in a process. Takes gKivSysHalFileAgentLock;
// the caller makes sure that no transfer or delivery is in flight.
void resetConnectionForTesting();

// The order in which the library's process-wide objects with constructors are made at load, in
// whichever units they are defined; they are destroyed at exit in the reverse order.
constexpr int kConstructedFirst = 1001;   // gKivsyshalService
constexpr int kConstructedSecond = 1002;  // t_result
constexpr int kConstructedThird = 1003;   // gKivsyshalDeathRecipient

}  // namespace kivfagent
