/*
 * Keeps one recorder and one callback per slot; each callback is a template instance with its slot
 * number built in. A result goes from the callback to record(), which copies what the result
 * points to, then appends the copy and notifies waiters under the lock. Readers get copies made
 * under that same lock.
 */
#include "result_recorder.h"

#include <chrono>
#include <cstring>

namespace kivtest {

namespace {

ResultRecorder gRecorders[ResultRecorder::kSlots];

template <int kIndex>
void* recordInto(void* result) {
    gRecorders[kIndex].record(*static_cast<const kivfagent_result*>(result));
    return nullptr;
}

// Each slot needs an entry here: raising kSlots alone would leave null callbacks at the end.
const kivfagent_result_cb kCallbacks[ResultRecorder::kSlots] = {recordInto<0>, recordInto<1>,
                                                                recordInto<2>, recordInto<3>};

}  // namespace

ResultRecorder& ResultRecorder::slot(int index) { return gRecorders[index]; }

kivfagent_result_cb ResultRecorder::callbackFor(int index) { return kCallbacks[index]; }

void ResultRecorder::resetAll() {
    for (auto& recorder : gRecorders) recorder.clear();
}

void ResultRecorder::record(const kivfagent_result& in) {
    RecordedResult out;
    out.errorCode = in.errorCode;
    // text1 is a fixed array that may lack a NUL; strnlen() then returns its full size and the
    // tail check below has nothing to visit.
    const size_t length = strnlen(in.text1, sizeof(in.text1));
    out.text1.assign(in.text1, length);
    for (size_t i = length; i < sizeof(in.text1); ++i) {
        if (in.text1[i] != 0) out.text1AllZeroTail = false;
    }
    out.number1 = in.number1;
    out.dataNull = in.data == nullptr;
    // Guarded because data_len may be set beside a null pointer; dataLen keeps the reported value
    // either way.
    if (in.data != nullptr) out.data.assign(in.data, in.data + in.data_len);
    out.dataLen = in.data_len;
    if (in.text2 != nullptr) out.text2 = in.text2;
    out.transactionId = in.transactionId;
    if (in.httpResp != nullptr) out.httpResp = in.httpResp;
    out.thread = pthread_self();

    // Taken only now, so the copying above happens outside the lock.
    std::lock_guard<std::mutex> guard(mLock);
    mResults.push_back(std::move(out));
    mArrived.notify_all();
}

std::vector<RecordedResult> ResultRecorder::results() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mResults;
}

size_t ResultRecorder::count() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mResults.size();
}

bool ResultRecorder::waitForCount(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(mLock);
    return mArrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return mResults.size() >= n; });
}

void ResultRecorder::clear() {
    std::lock_guard<std::mutex> guard(mLock);
    mResults.clear();
}

}  // namespace kivtest
