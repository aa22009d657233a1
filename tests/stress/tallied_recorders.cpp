/*
 * Provides C callbacks that store a result in a ResultRecorder slot and then raise one shared
 * count. A callback records before it counts, so once waitForTotal() returns true, all() already
 * holds the counted results. reset() clears the slots and the count in separate steps, so call it
 * only while no callback can run.
 */
#include "tallied_recorders.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kivtest {

namespace {

// Never destroyed: a result may still arrive on another thread while the process exits.
struct Tally {
    std::mutex lock;
    std::condition_variable arrived;
    size_t count = 0;  // guarded by lock
};

Tally& tally() {
    static Tally* const gTally = new Tally;
    return *gTally;
}

template <int kIndex>
void* recordAndCount(void* result) {
    ResultRecorder::slot(kIndex).record(*static_cast<const kivfagent_result*>(result));
    Tally& t = tally();
    std::lock_guard<std::mutex> guard(t.lock);
    ++t.count;
    t.arrived.notify_all();
    return nullptr;
}

}  // namespace

kivfagent_result_cb TalliedRecorders::callbackFor(int index) {
    // An index other than 0 selects slot 1; nothing is range-checked.
    return index == 0 ? recordAndCount<0> : recordAndCount<1>;
}

void TalliedRecorders::reset() {
    for (int i = 0; i < kCount; ++i) ResultRecorder::slot(i).clear();
    Tally& t = tally();
    std::lock_guard<std::mutex> guard(t.lock);
    t.count = 0;
}

bool TalliedRecorders::waitForTotal(size_t n, int timeoutMs) {
    Tally& t = tally();
    std::unique_lock<std::mutex> guard(t.lock);
    // The predicate is checked before waiting, so results that came in earlier count too, and n =
    // 0 returns true at once.
    return t.arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return t.count >= n; });
}

size_t TalliedRecorders::total() {
    Tally& t = tally();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.count;
}

std::vector<RecordedResult> TalliedRecorders::all() {
    std::vector<RecordedResult> results;
    for (int i = 0; i < kCount; ++i) {
        const std::vector<RecordedResult> slot = ResultRecorder::slot(i).results();
        results.insert(results.end(), slot.begin(), slot.end());
    }
    return results;
}

}  // namespace kivtest
