#pragma once

// Host only: the in-process service registry, and the death of a service for tests.
//
// Services are registered under (descriptor, instance name) pairs and found by them, as the
// device's service manager does for services of other processes. All functions are
// thread-safe and never call into services or recipients while holding the registry's lock.

#include <android/hidl/base/1.0/IBase.h>
#include <utils/Errors.h>
#include <utils/StrongPointer.h>

#include <string>
#include <vector>

namespace android {
namespace hardware {
namespace host {

// Registers `service` as instance `name` of each of `descriptors`, replacing any service
// registered there before. The registry holds a strong reference. Returns OK, or BAD_VALUE for
// a null service or an empty list of descriptors.
status_t registerService(const sp<hidl::base::V1_0::IBase>& service,
                         const std::vector<std::string>& descriptors, const std::string& name);

// The service registered as instance `name` of `descriptor`, or null.
sp<hidl::base::V1_0::IBase> getService(const std::string& descriptor, const std::string& name);

// The instance names registered in this process for `descriptor`, in the order they were
// first registered.
std::vector<std::string> registeredInstances(const std::string& descriptor);

// Removes every registration of `service`, and stops serving it to other processes (its sockets
// are removed; connected clients stay connected). Its death recipients are not told.
void unregisterService(const sp<hidl::base::V1_0::IBase>& service);

// Makes `service` die: removes every registration of it, then, on the runtime's death-notice
// thread and never on the caller's, calls serviceDied(cookie, who) of each recipient linked to it,
// in the order they were linked, with the cookie given at linking and `who` referring to `service`.
// Recipients that no longer exist are skipped. The links are used up. Returns without waiting for
// the recipients.
void killService(const sp<android::hidl::base::V1_0::IBase>& service);

// Drops every registration and every death link, telling no one. For tests.
void resetServiceRegistry();

}  // namespace host
}  // namespace hardware
}  // namespace android
