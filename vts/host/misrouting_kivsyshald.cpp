// misrouting_kivsyshald: a minimal IKivsyshal service, of the host's tests only, that can be told
// to deliver results to the wrong place, so that the tests show that the conformance suite
// catches such a service (and passes it when it is told nothing).
//
//   misrouting_kivsyshald [--instance NAME] [--fault none|latest-registrant|keep-withdrawn]
//
// Every start download and upload is answered 0 and reported by one result; initialize and
// cancel are answered 0. One worker delivers the results one at a time, in the order of the
// requests, and waits for each delivery to return; so a fault shows in the same way on every
// run. Each client is named by its calling pid.
//   none               results go to the callback that the requesting client registered last;
//                      a null callback withdraws it
//   latest-registrant  results of every client go to the callback of the latest initialize
//   keep-withdrawn     as none, but an initialize with a null callback is ignored
//
// Once it serves, it writes "misrouting_kivsyshald: ready" to standard output.

#define LOG_TAG "misrouting_kivsyshald"

#include <hidl/HidlTransportSupport.h>
#include <hwbinder/IPCThreadState.h>
#include <log/log.h>
#include <stdio.h>
#include <string.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

using ::android::sp;
using ::android::hardware::Return;
namespace kv = ::vendor::ruv::hardware::kivsyshal;

enum class Fault { kNone, kLatestRegistrant, kKeepWithdrawn };

class MisroutingKivsyshal : public kv::V1_2::IKivsyshal {
  public:
    explicit MisroutingKivsyshal(Fault fault) : mFault(fault) {
        std::thread([this] { deliverLoop(); }).detach();
    }

    Return<int32_t> kivfagent_initialize_sys_hal(
            const kv::V1_0::YurnFileAgentInit& /*init*/,
            const sp<kv::V1_2::IKivsyshalCallback>& callback) override {
        const pid_t client = ::android::hardware::IPCThreadState::self()->getCallingPid();
        sp<kv::V1_2::IKivsyshalCallback> dropped;  // released after the lock
        std::lock_guard<std::mutex> guard(mLock);
        switch (mFault) {
            case Fault::kLatestRegistrant:
                dropped = mLatest;
                mLatest = callback;
                break;
            case Fault::kKeepWithdrawn:
                if (callback != nullptr) {
                    dropped = mCallbacks[client];
                    mCallbacks[client] = callback;
                }
                break;
            case Fault::kNone:
                dropped = mCallbacks[client];
                if (callback != nullptr) {
                    mCallbacks[client] = callback;
                } else {
                    mCallbacks.erase(client);
                }
                break;
        }
        return 0;
    }

    Return<int32_t> kivfagent_start_download_sys_hal(
            const kv::V1_0::YurnFileAgentRequest& request) override {
        return enqueue(request.text2, request.transactionId);
    }

    Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const kv::V1_0::YurnFileAgentRequest& /*request*/) override {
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
    };

    int32_t enqueue(const std::string& text, uint32_t transactionId) {
        const pid_t client = ::android::hardware::IPCThreadState::self()->getCallingPid();
        std::lock_guard<std::mutex> guard(mLock);
        if (mQueue.size() >= 4096) return 503;
        mQueue.push_back(Job{client, text, transactionId});
        mChanged.notify_all();
        return 0;
    }

    void deliverLoop() {
        for (;;) {
            Job job;
            sp<kv::V1_2::IKivsyshalCallback> callback;
            {
                std::unique_lock<std::mutex> lock(mLock);
                mChanged.wait(lock, [this] { return !mQueue.empty(); });
                job = std::move(mQueue.front());
                mQueue.pop_front();
                if (mFault == Fault::kLatestRegistrant) {
                    callback = mLatest;
                } else {
                    auto found = mCallbacks.find(job.client);
                    if (found != mCallbacks.end()) callback = found->second;
                }
            }
            if (callback == nullptr) continue;
            alignas(kv::V1_1::YurnFileAgentResults_V1_1) unsigned char
                    storage[sizeof(kv::V1_1::YurnFileAgentResults_V1_1)] = {};
            auto* results = new (storage) kv::V1_1::YurnFileAgentResults_V1_1();
            results->text1 = job.text;
            results->text2 = "done";
            results->transactionId = job.transactionId;
            results->httpResp = "HTTP/1.1 200 OK";
            Return<void> delivered = callback->fagentCb_V1_1(*results);
            if (!delivered.isOk()) {
                ALOGW("result for pid %d not delivered: %s", static_cast<int>(job.client),
                      delivered.description().c_str());
            }
            results->~YurnFileAgentResults_V1_1();
        }
    }

    const Fault mFault;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<Job> mQueue;
    std::map<pid_t, sp<kv::V1_2::IKivsyshalCallback>> mCallbacks;
    sp<kv::V1_2::IKivsyshalCallback> mLatest;
};

}  // namespace

int main(int argc, char** argv) {
    std::string instance = "kivsyshal";
    Fault fault = Fault::kNone;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--instance") {
            instance = value;
        } else if (option == "--fault" && value == "none") {
            fault = Fault::kNone;
        } else if (option == "--fault" && value == "latest-registrant") {
            fault = Fault::kLatestRegistrant;
        } else if (option == "--fault" && value == "keep-withdrawn") {
            fault = Fault::kKeepWithdrawn;
        } else {
            fprintf(stderr, "misrouting_kivsyshald: bad option %s %s\n", option.c_str(),
                    value.c_str());
            return 2;
        }
    }
    if (argc % 2 == 0) {
        fprintf(stderr, "usage: misrouting_kivsyshald [--instance NAME] [--fault FAULT]\n");
        return 2;
    }
    ::android::hardware::configureRpcThreadpool(4, /*callerWillJoin=*/true);
    sp<MisroutingKivsyshal> service = new MisroutingKivsyshal(fault);
    if (service->registerAsService(instance) != ::android::OK) {
        ALOGE("cannot register as \"%s\"", instance.c_str());
        return 1;
    }
    printf("misrouting_kivsyshald: ready\n");
    fflush(stdout);
    ::android::hardware::joinRpcThreadpool();
    return 0;
}
