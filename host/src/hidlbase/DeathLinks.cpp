#include "DeathLinks.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace android {
namespace hardware {
namespace details {

namespace {

using LinkTable = std::unordered_map<const hidl::base::V1_0::IBase*, std::vector<DeathLink>>;

struct Links {
    std::mutex mutex;
    LinkTable table;  // guarded by mutex
};

Links& links() {
    // Never destroyed: objects with static storage may unlink or die during exit.
    static Links* const gLinks = new Links;
    return *gLinks;
}

}  // namespace

void addDeathLink(const hidl::base::V1_0::IBase* object, const sp<hidl_death_recipient>& recipient,
                  uint64_t cookie) {
    DeathLink link{recipient, cookie};
    Links& l = links();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.table[object].push_back(std::move(link));
}

bool removeDeathLinks(const hidl::base::V1_0::IBase* object,
                      const sp<hidl_death_recipient>& recipient) {
    std::vector<DeathLink> removed;
    Links& l = links();
    std::lock_guard<std::mutex> lock(l.mutex);
    auto found = l.table.find(object);
    if (found == l.table.end()) return false;
    std::vector<DeathLink>& entries = found->second;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->recipient == recipient) {
            removed.push_back(std::move(*it));
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    if (entries.empty()) l.table.erase(found);
    return !removed.empty();
}

std::vector<DeathLink> takeDeathLinks(const hidl::base::V1_0::IBase* object) {
    std::vector<DeathLink> taken;
    Links& l = links();
    std::lock_guard<std::mutex> lock(l.mutex);
    auto found = l.table.find(object);
    if (found != l.table.end()) {
        taken = std::move(found->second);
        l.table.erase(found);
    }
    return taken;
}

void dropAllDeathLinks() {
    LinkTable dropped;
    Links& l = links();
    std::lock_guard<std::mutex> lock(l.mutex);
    dropped.swap(l.table);
}

}  // namespace details
}  // namespace hardware
}  // namespace android
