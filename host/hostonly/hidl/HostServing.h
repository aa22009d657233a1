#pragma once

// Host only: serving a registered service to other processes, and finding the service another
// process serves.

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HostProxyStub.h>
#include <utils/Errors.h>
#include <utils/StrongPointer.h>

#include <string>
#include <vector>

namespace android {
namespace hardware {
namespace host {

// Serves `service`, registered in this process as instance `name` of `descriptors` (most
// derived first), to other processes when the thread pool is configured; OK at once when it is
// not. A socket of a process that died is replaced; one that a live process serves is not
// (ALREADY_EXISTS). Registering again in this process serves the new object on the same
// sockets.
status_t serveService(const sp<hidl::base::V1_0::IBase>& service, const InterfaceInfo& info,
                      const std::vector<std::string>& descriptors, const std::string& name);
// Stops serving `service` to new clients and removes its sockets. Connected clients stay.
void stopServing(const sp<hidl::base::V1_0::IBase>& service);

// The service manager's composition of both registries (ServiceManagement.cpp): registers
// `service` in this process (see registerService) and, when `served` is given and the thread
// pool is configured, serves it to other processes; a failure to serve undoes the
// registration.
status_t addService(const sp<hidl::base::V1_0::IBase>& service,
                    const std::vector<std::string>& descriptors, const std::string& name,
                    const InterfaceInfo* served);
// The service registered in this process as instance `name` of `descriptor` (the object
// itself), else the proxy of the one another process serves, else null.
sp<hidl::base::V1_0::IBase> findService(const std::string& descriptor, const std::string& name,
                                        InterfaceLookup lookup);

// The service that another process serves as instance `name` of `descriptor`, as a proxy made
// by the InterfaceInfo that `lookup` finds for the service's most derived descriptor; null at
// once when no live process serves it.
sp<hidl::base::V1_0::IBase> getRemoteService(const std::string& descriptor, const std::string& name,
                                             InterfaceLookup lookup);

// The path of the socket of instance `name` of `descriptor` in runtime folder `dir`.
std::string socketPath(const std::string& dir, const std::string& descriptor,
                       const std::string& name);

}  // namespace host
}  // namespace hardware
}  // namespace android
