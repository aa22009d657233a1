#pragma once

// The death recipients linked to each interface object. IBase has no data members, so the
// links live here, keyed by the address of the object's IBase part.

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <stdint.h>
#include <utils/RefBase.h>

#include <vector>

namespace android {
namespace hardware {
namespace details {

struct DeathLink {
    wp<hidl_death_recipient> recipient;
    uint64_t cookie;
};

// Each function takes the links' lock only for its own bookkeeping; whatever it removes is
// handed back or destroyed after the lock is released.

__attribute__((visibility("hidden"))) void addDeathLink(const hidl::base::V1_0::IBase* object,
                                                        const sp<hidl_death_recipient>& recipient,
                                                        uint64_t cookie);

// Returns whether `recipient` was linked to `object`.
__attribute__((visibility("hidden"))) bool removeDeathLinks(
        const hidl::base::V1_0::IBase* object, const sp<hidl_death_recipient>& recipient);

// Removes and returns the links of `object`, oldest first.
__attribute__((visibility("hidden"))) std::vector<DeathLink> takeDeathLinks(
        const hidl::base::V1_0::IBase* object);

__attribute__((visibility("hidden"))) void dropAllDeathLinks();

}  // namespace details
}  // namespace hardware
}  // namespace android
