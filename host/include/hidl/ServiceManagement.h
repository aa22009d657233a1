#pragma once

// What a process may ask the platform about the services that are registered: the instance
// names of an interface, as a VTS test is parameterized by them.
//
// Host: the instances registered in this process, and those that a live process of this user
// serves in the host runtime folder. A socket left behind by a process that ended is not an
// instance.

#include <string>
#include <vector>

namespace android {
namespace hardware {

// The instance names registered for `descriptor` (for example
// "vendor.ruv.hardware.kivsyshal@1.2::IKivsyshal"), sorted, each once; empty when there is
// none. Thread-safe.
std::vector<std::string> getAllHalInstanceNames(const std::string& descriptor);

}  // namespace hardware
}  // namespace android
