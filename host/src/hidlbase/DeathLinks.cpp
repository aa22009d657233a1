// Death links and the one thread that delivers death notices.

#include "DeathLinks.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "RuntimeThread.h"

namespace android {
namespace hardware {
namespace details {

namespace {

using LinkTable = std::unordered_map<const hidl::base::V1_0::IBase*, DeathLinkList>;

struct Links {
    std::mutex mutex;
    LinkTable table;  // guarded by mutex
};

Links& links() {
    // Never destroyed: objects with static storage may unlink or die during exit.
    static Links* const gLinks = new Links;
    return *gLinks;
}

// The death-notice thread and its queue. Never destroyed: a recipient may end the process with
// exit() on that thread.
struct Notifier {
    std::mutex mutex;
    std::condition_variable queued;
    // Set only when the thread really started, so after a failed start the next notifyDeath tries
    // again.
    bool started = false;                        // guarded by mutex
    std::deque<std::vector<DeathLink>> pending;  // guarded by mutex
};

Notifier& notifier() {
    static Notifier* const gNotifier = new Notifier;
    return *gNotifier;
}

// Runs forever on the death-notice thread. The mutex is held while waiting and while the front
// batch is moved out, and is free during serviceDied, so a recipient may itself cause further
// deaths to be queued through notifyDeath without a deadlock.
void notifyLoop(Notifier* n) {
    std::unique_lock<std::mutex> lock(n->mutex);
    for (;;) {
        n->queued.wait(lock, [n] { return !n->pending.empty(); });
        std::vector<DeathLink> batch = std::move(n->pending.front());
        n->pending.pop_front();
        lock.unlock();
        for (const DeathLink& link : batch) {
            sp<hidl_death_recipient> recipient = link.recipient.promote();
            if (recipient != nullptr) recipient->serviceDied(link.cookie, link.who);
        }
        // Emptied before the mutex is taken again, so that nothing the links' destruction sets off
        // runs under it.
        batch.clear();
        lock.lock();
    }
}

}  // namespace

// Takes out each match, not just the first, and keeps the others in order: removing A from A, B, A
// leaves B and adds two links to `removed`.
bool DeathLinkList::remove(const sp<hidl_death_recipient>& recipient,
                           std::vector<DeathLink>* removed) {
    bool found = false;
    for (auto it = mLinks.begin(); it != mLinks.end();) {
        if (it->recipient == recipient) {
            removed->push_back(std::move(*it));
            it = mLinks.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

bool startDeathNotifier() {
    Notifier& n = notifier();
    std::lock_guard<std::mutex> lock(n.mutex);
    if (n.started) return true;
    // Started under the mutex so that two callers cannot both start one; the new thread's first
    // step is to take the same mutex, so it waits until this function returns.
    n.started = startRuntimeThread("death notices", [p = &n] { notifyLoop(p); });
    return n.started;
}

bool notifyDeath(std::vector<DeathLink> links) {
    if (links.empty()) return true;
    // Must come before the lock below: startDeathNotifier takes the same non-recursive mutex.
    if (!startDeathNotifier()) return false;
    Notifier& n = notifier();
    std::lock_guard<std::mutex> lock(n.mutex);
    n.pending.push_back(std::move(links));
    n.queued.notify_one();
    return true;
}

void addDeathLink(const hidl::base::V1_0::IBase* object, const sp<hidl_death_recipient>& recipient,
                  uint64_t cookie, const wp<hidl::base::V1_0::IBase>& who) {
    DeathLink link{recipient, cookie, who};
    Links& l = links();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.table[object].add(std::move(link));
}

bool removeDeathLinks(const hidl::base::V1_0::IBase* object,
                      const sp<hidl_death_recipient>& recipient) {
    // Declared before the guard so that it is destroyed after the mutex is released; the early
    // return keeps that order too.
    std::vector<DeathLink> removed;
    Links& l = links();
    std::lock_guard<std::mutex> lock(l.mutex);
    auto found = l.table.find(object);
    if (found == l.table.end()) return false;
    const bool had = found->second.remove(recipient, &removed);
    if (found->second.empty()) l.table.erase(found);
    return had;
}

std::vector<DeathLink> takeDeathLinks(const hidl::base::V1_0::IBase* object) {
    std::vector<DeathLink> taken;
    Links& l = links();
    std::lock_guard<std::mutex> lock(l.mutex);
    auto found = l.table.find(object);
    if (found != l.table.end()) {
        taken = found->second.take();
        l.table.erase(found);
    }
    return taken;
}

void dropAllDeathLinks() {
    // The swap leaves the table empty, and the old links are destroyed after the guard has gone,
    // being declared before it. No recipient is told.
    LinkTable dropped;
    Links& l = links();
    std::lock_guard<std::mutex> lock(l.mutex);
    dropped.swap(l.table);
}

}  // namespace details
}  // namespace hardware
}  // namespace android
