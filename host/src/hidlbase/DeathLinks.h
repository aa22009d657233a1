#pragma once

// Death links, for local objects and for connections alike. A local object keeps its links in
// a table here, keyed by the address of its IBase part (IBase has no data members); a
// connection keeps its own DeathLinkList. Either way the links of something that died go to
// notifyDeath, whose one thread tells the recipients.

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
    wp<hidl::base::V1_0::IBase> who;  // what the recipient is told has died
};

// The links of one object, oldest first. Not thread-safe: its owner guards it.
class DeathLinkList {
  public:
    void add(DeathLink link) { mLinks.push_back(std::move(link)); }
    // Moves the links of `recipient` into `removed` (so that the caller drops them after its
    // lock); returns whether there was one.
    bool remove(const sp<hidl_death_recipient>& recipient, std::vector<DeathLink>* removed);
    std::vector<DeathLink> take() { return std::move(mLinks); }
    bool empty() const { return mLinks.empty(); }

  private:
    std::vector<DeathLink> mLinks;
};

// Tells the recipient of each link, in order and once, that its object died: on the runtime's
// death-notice thread, never on the caller's, and never while the caller holds anything the
// recipient might need. Recipients that no longer exist are skipped. false, with an error line,
// when that thread cannot be started; the notices are then lost.
__attribute__((visibility("hidden"))) bool notifyDeath(std::vector<DeathLink> links);

// Starts the death-notice thread if it is not running; false, with an error line, when it
// cannot be started.
__attribute__((visibility("hidden"))) bool startDeathNotifier();

// The links of local objects. Each function takes the table's lock only for its own
// bookkeeping; whatever it removes is handed back or destroyed after the lock is released.
__attribute__((visibility("hidden"))) void addDeathLink(const hidl::base::V1_0::IBase* object,
                                                        const sp<hidl_death_recipient>& recipient,
                                                        uint64_t cookie,
                                                        const wp<hidl::base::V1_0::IBase>& who);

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
