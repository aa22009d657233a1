// The service manager: registration and lookup, in this process and across processes, and the
// death of services. Registration and lookup go through here alone: a service of this process
// is the object itself; only a name this process does not know is looked for on a socket.

#include <hidl/HostServiceManagement.h>
#include <hidl/HostServing.h>

#include <mutex>
#include <utility>

#include "DeathLinks.h"

namespace android {
namespace hardware {
namespace host {

using ::android::hidl::base::V1_0::IBase;

namespace {

struct Registration {
    std::string descriptor;
    std::string name;
    sp<IBase> service;
};

struct Registry {
    std::mutex mutex;
    std::vector<Registration> registrations;  // guarded by mutex
};

Registry& registry() {
    // Never destroyed: services with static storage may unregister during exit.
    static Registry* const gRegistry = new Registry;
    return *gRegistry;
}

// Removes the registrations of `service` and returns them, so that the caller drops the
// registry's references after unlocking.
std::vector<Registration> takeRegistrationsLocked(Registry& r, const IBase* service) {
    std::vector<Registration> taken;
    for (auto it = r.registrations.begin(); it != r.registrations.end();) {
        if (it->service.get() == service) {
            taken.push_back(std::move(*it));
            it = r.registrations.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

}  // namespace

status_t registerService(const sp<IBase>& service, const std::vector<std::string>& descriptors,
                         const std::string& name) {
    if (service == nullptr || descriptors.empty()) return BAD_VALUE;
    std::vector<sp<IBase>> replaced;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const std::string& descriptor : descriptors) {
        bool found = false;
        for (Registration& registration : r.registrations) {
            if (registration.descriptor == descriptor && registration.name == name) {
                replaced.push_back(std::move(registration.service));
                registration.service = service;
                found = true;
                break;
            }
        }
        if (!found) r.registrations.push_back(Registration{descriptor, name, service});
    }
    return OK;
}

sp<IBase> getService(const std::string& descriptor, const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Registration& registration : r.registrations) {
        if (registration.descriptor == descriptor && registration.name == name) {
            return registration.service;
        }
    }
    return nullptr;
}

std::vector<std::string> registeredInstances(const std::string& descriptor) {
    std::vector<std::string> names;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const Registration& registration : r.registrations) {
        if (registration.descriptor == descriptor) names.push_back(registration.name);
    }
    return names;
}

status_t addService(const sp<IBase>& service, const std::vector<std::string>& descriptors,
                    const std::string& name, const InterfaceInfo* served) {
    status_t status = registerService(service, descriptors, name);
    if (status == OK && served != nullptr) {
        status = serveService(service, *served, descriptors, name);
        if (status != OK) unregisterService(service);
    }
    return status;
}

sp<IBase> findService(const std::string& descriptor, const std::string& name,
                      InterfaceLookup lookup) {
    sp<IBase> local = getService(descriptor, name);
    if (local != nullptr) return local;
    return getRemoteService(descriptor, name, lookup);
}

void unregisterService(const sp<IBase>& service) {
    stopServing(service);
    std::vector<Registration> removed;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    removed = takeRegistrationsLocked(r, service.get());
}

void killService(const sp<IBase>& service) {
    if (service == nullptr) return;
    {
        std::vector<Registration> removed;
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        removed = takeRegistrationsLocked(r, service.get());
    }
    // The runtime holds the dead service only weakly, as a client's proxy would be the one
    // keeping it: `who` promotes while somebody still holds the service.
    (void)details::notifyDeath(details::takeDeathLinks(service.get()));
}

void resetServiceRegistry() {
    {
        std::vector<Registration> removed;
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        removed.swap(r.registrations);
    }
    details::dropAllDeathLinks();
}

}  // namespace host
}  // namespace hardware
}  // namespace android
