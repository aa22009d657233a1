// misrouting_kivsyshald: a minimal IKivsyshal service, of the host's tests only, that can be told
// to go wrong in one of the ways a service author might, so that the tests show that the
// conformance suite catches each (and passes the service when it is told nothing).
//
//   misrouting_kivsyshald [--instance NAME] [--fault FAULT] [--result-delay SECONDS]
//
// Every start download and upload is answered 0 and reported by one result; initialize and
// cancel are answered 0. One worker delivers the results one at a time, in the order of the
// requests, each once it is due (--result-delay after its request, 0 by default), and waits for
// each delivery to return; so a fault shows in the same way on every run. Each client is named by
// its calling pid. FAULT is one of:
//   none                  results go to the callback that the requesting client registered
//                         last; a null callback withdraws it
//   latest-registrant     results of every client go to the callback of the latest initialize
//   keep-withdrawn        as none, but an initialize with a null callback is ignored
//   other-client          results go to the latest registered client other than the requester
//   never-delivers        no result is ever delivered
//   unchecked-return      as none, but the Return of a delivery is dropped unexamined: the first
//                         delivery that fails (its client died) aborts the service
//   hangs-cancel          a cancel is never answered
//
// Once it serves, it writes "misrouting_kivsyshald: ready" to standard output.

#define LOG_TAG "misrouting_kivsyshald"

#include <hidl/HidlTransportSupport.h>
#include <hwbinder/IPCThreadState.h>
#include <log/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::android::sp;
using ::android::hardware::Return;
namespace kv = ::vendor::ruv::hardware::kivsyshal;
using Clock = std::chrono::steady_clock;

enum class Fault {
    kNone,
    kLatestRegistrant,
    kKeepWithdrawn,
    kOtherClient,
    kNeverDelivers,
    kUncheckedReturn,
    kHangsCancel,
};

const std::map<std::string, Fault> kFaults = {
        {"none", Fault::kNone},
        {"latest-registrant", Fault::kLatestRegistrant},
        {"keep-withdrawn", Fault::kKeepWithdrawn},
        {"other-client", Fault::kOtherClient},
        {"never-delivers", Fault::kNeverDelivers},
        {"unchecked-return", Fault::kUncheckedReturn},
        {"hangs-cancel", Fault::kHangsCancel},
};

class MisroutingKivsyshal : public kv::V1_2::IKivsyshal {
  public:
    MisroutingKivsyshal(Fault fault, std::chrono::milliseconds delay)
        : mFault(fault), mDelay(delay) {
        std::thread([this] { deliverLoop(); }).detach();
    }

    Return<int32_t> kivfagent_initialize_sys_hal(
            const kv::V1_0::YurnFileAgentInit& /*init*/,
            const sp<kv::V1_2::IKivsyshalCallback>& callback) override {
        const pid_t client = ::android::hardware::IPCThreadState::self()->getCallingPid();
        sp<kv::V1_2::IKivsyshalCallback> dropped;  // released after the lock
        std::lock_guard<std::mutex> guard(mLock);
        if (mFault == Fault::kLatestRegistrant) {
            dropped = mLatest;
            mLatest = callback;
            return 0;
        }
        if (callback == nullptr && mFault == Fault::kKeepWithdrawn) return 0;
        dropped = mCallbacks[client];
        mRegistered.erase(std::remove(mRegistered.begin(), mRegistered.end(), client),
                          mRegistered.end());
        if (callback != nullptr) {
            mCallbacks[client] = callback;
            mRegistered.push_back(client);
        } else {
            mCallbacks.erase(client);
        }
        return 0;
    }

    Return<int32_t> kivfagent_start_download_sys_hal(
            const kv::V1_0::YurnFileAgentRequest& request) override {
        return enqueue(request.text2, request.transactionId);
    }

    Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const kv::V1_0::YurnFileAgentRequest& /*request*/) override {
        if (mFault == Fault::kHangsCancel) {
            for (;;) pause();
        }
        return 0;
    }

    Return<int32_t> kivfagent_upload_request_sys_hal(
            const kv::V1_0::YurnFileAgentUpload& upload) override {
        return enqueue(upload.text1, 0);
    }

  private:
    struct Job {
        pid_t client;
        std::string text;
        uint32_t transactionId;
        Clock::time_point due;
    };

    int32_t enqueue(const std::string& text, uint32_t transactionId) {
        if (mFault == Fault::kNeverDelivers) return 0;
        const pid_t client = ::android::hardware::IPCThreadState::self()->getCallingPid();
        std::lock_guard<std::mutex> guard(mLock);
        if (mQueue.size() >= 4096) return 503;
        mQueue.push_back(Job{client, text, transactionId, Clock::now() + mDelay});
        mChanged.notify_all();
        return 0;
    }

    // The callback that the fault sends `client`'s result to; under mLock.
    sp<kv::V1_2::IKivsyshalCallback> recipientLocked(pid_t client) {
        if (mFault == Fault::kLatestRegistrant) return mLatest;
        if (mFault == Fault::kOtherClient) {
            for (auto other = mRegistered.rbegin(); other != mRegistered.rend(); ++other) {
                if (*other != client) return mCallbacks[*other];
            }
            return nullptr;
        }
        auto found = mCallbacks.find(client);
        return found == mCallbacks.end() ? nullptr : found->second;
    }

    void deliverLoop() {
        for (;;) {
            Job job;
            sp<kv::V1_2::IKivsyshalCallback> callback;
            {
                std::unique_lock<std::mutex> lock(mLock);
                mChanged.wait(lock, [this] { return !mQueue.empty(); });
                // Jobs are due in the order they came: the front is the next one due.
                const Clock::time_point due = mQueue.front().due;
                if (Clock::now() < due) {
                    mChanged.wait_until(lock, due);
                    continue;
                }
                job = std::move(mQueue.front());
                mQueue.pop_front();
                callback = recipientLocked(job.client);
            }
            if (callback == nullptr) continue;
            alignas(kv::V1_1::YurnFileAgentResults_V1_1) unsigned char
                    storage[sizeof(kv::V1_1::YurnFileAgentResults_V1_1)] = {};
            auto* results = new (storage) kv::V1_1::YurnFileAgentResults_V1_1();
            results->text1 = job.text;
            results->text2 = "done";
            results->transactionId = job.transactionId;
            results->httpResp = "HTTP/1.1 200 OK";
            if (mFault == Fault::kUncheckedReturn) {
                // The fault: a failed Return destroyed unexamined aborts the process.
                Return<void> ignored = callback->fagentCb_V1_1(*results);
            } else {
                Return<void> delivered = callback->fagentCb_V1_1(*results);
                if (!delivered.isOk()) {
                    ALOGW("result for pid %d not delivered: %s", static_cast<int>(job.client),
                          delivered.description().c_str());
                }
            }
            results->~YurnFileAgentResults_V1_1();
        }
    }

    const Fault mFault;
    const std::chrono::milliseconds mDelay;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<Job> mQueue;
    std::map<pid_t, sp<kv::V1_2::IKivsyshalCallback>> mCallbacks;
    std::vector<pid_t> mRegistered;  // clients with a callback, the latest registered last
    sp<kv::V1_2::IKivsyshalCallback> mLatest;
};

}  // namespace

int main(int argc, char** argv) {
    std::string instance = "kivsyshal";
    Fault fault = Fault::kNone;
    long delaySeconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        bool good = true;
        if (option == "--instance") {
            instance = value;
        } else if (option == "--fault") {
            good = kFaults.count(value) == 1;
            if (good) fault = kFaults.at(value);
        } else if (option == "--result-delay") {
            char* end = nullptr;
            delaySeconds = strtol(value.c_str(), &end, 10);
            good = end != value.c_str() && *end == '\0' && delaySeconds >= 0;
        } else {
            good = false;
        }
        if (!good) {
            fprintf(stderr, "misrouting_kivsyshald: bad option %s %s\n", option.c_str(),
                    value.c_str());
            return 2;
        }
    }
    if (argc % 2 == 0) {
        fprintf(stderr,
                "usage: misrouting_kivsyshald [--instance NAME] [--fault FAULT] "
                "[--result-delay SECONDS]\n");
        return 2;
    }
    ::android::hardware::configureRpcThreadpool(4, /*callerWillJoin=*/true);
    sp<MisroutingKivsyshal> service =
            new MisroutingKivsyshal(fault, std::chrono::seconds(delaySeconds));
    if (service->registerAsService(instance) != ::android::OK) {
        ALOGE("cannot register as \"%s\"", instance.c_str());
        return 1;
    }
    printf("misrouting_kivsyshald: ready\n");
    fflush(stdout);
    ::android::hardware::joinRpcThreadpool();
    return 0;
}
