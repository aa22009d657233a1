#pragma once

// Host only: the services that processes serve in the host runtime folder, for lshal and for
// getAllHalInstanceNames.

#include <sys/types.h>

#include <string>
#include <vector>

namespace android {
namespace hardware {
namespace host {

struct ServedInstance {
    std::string descriptor;  // e.g. "vendor.ruv.hardware.kivsyshal@1.2::IKivsyshal"
    std::string name;        // the instance, e.g. "kivsyshal"
    pid_t server;            // the serving process
};

// Every (descriptor, instance) that a live process of this user (or root) serves in the runtime
// folder, sorted by descriptor then name. Each socket is probed with a connection of its own,
// which the server sees as a client that leaves at once. false, with the reason in *error, when
// the runtime folder cannot be used.
bool listServedInstances(std::vector<ServedInstance>* instances, std::string* error);

}  // namespace host
}  // namespace hardware
}  // namespace android
