// example_kivsyshald: the smallest IKivsyshal service that gives the client library all it
// relies on, written as a device's HAL service is and built unchanged on the host. It moves no
// files: each start download and upload is answered 0 and reported by one result that echoes
// the request; a cancel is answered 0. doc/hal-implementers.md walks through it.
//
//   example_kivsyshald [--instance NAME]      (default "kivsyshal")
//
// Once it serves, it writes "example_kivsyshald: serving NAME" to standard output.

#define LOG_TAG "example_kivsyshald"

#include <hidl/HidlSupport.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/IPCThreadState.h>
#include <log/log.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

using ::android::sp;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::IPCThreadState;
using ::android::hardware::Return;
using ::android::hidl::base::V1_0::IBase;
namespace kv = ::vendor::ruv::hardware::kivsyshal;

class ExampleKivsyshal : public kv::V1_2::IKivsyshal {
  public:
    ExampleKivsyshal() : mDeath(new ClientDeath(this)) {
        // The one worker that delivers results; it lives as long as the process.
        std::thread([this] { deliverLoop(); }).detach();
    }

    // Registers the calling client's callback, replacing its earlier one; a null callback
    // withdraws the registration. The client is the calling process.
    Return<int32_t> kivfagent_initialize_sys_hal(
            const kv::V1_0::YurnFileAgentInit& init,
            const sp<kv::V1_2::IKivsyshalCallback>& callback) override {
        const pid_t client = IPCThreadState::self()->getCallingPid();
        ALOGI("initialize from pid %d: initValue %u, %s", static_cast<int>(client),
              static_cast<unsigned>(init.initValue),
              callback == nullptr ? "withdrawn" : "registered");
        sp<kv::V1_2::IKivsyshalCallback> old;  // released after the lock: never under it
        uint64_t registration = 0;
        {
            std::lock_guard<std::mutex> guard(mLock);
            auto found = mClients.find(client);
            if (found != mClients.end()) {
                old = found->second.callback;
                mClients.erase(found);
            }
            if (callback != nullptr) {
                registration = ++mLastRegistration;
                mClients[client] = Client{callback, registration};
            }
        }
        if (old != nullptr) {
            Return<bool> unlinked = old->unlinkToDeath(mDeath);
            if (!unlinked.isOk()) ALOGW("unlinkToDeath: %s", unlinked.description().c_str());
        }
        if (callback == nullptr) return 0;
        // The cookie names this registration, so that the death of a replaced callback cannot
        // drop a newer one.
        Return<bool> linked = callback->linkToDeath(mDeath, registration);
        if (!linked.isOk() || !linked) {
            // The client died before its call was served: nobody will tell us, so drop it now.
            dropRegistration(registration);
        }
        return 0;
    }

    Return<int32_t> kivfagent_start_download_sys_hal(
            const kv::V1_0::YurnFileAgentRequest& request) override {
        Result result;
        result.transactionId = request.transactionId;
        result.text1 = request.text1;
        result.text2 = request.text2;
        return enqueue(std::move(result));
    }

    Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const kv::V1_0::YurnFileAgentRequest& request) override {
        ALOGI("cancel %u", static_cast<unsigned>(request.transactionId));
        return 0;
    }

    Return<int32_t> kivfagent_upload_request_sys_hal(
            const kv::V1_0::YurnFileAgentUpload& upload) override {
        Result result;
        result.text1 = upload.text1;
        result.bytes =
                upload.dataLen >= 0 && static_cast<size_t>(upload.dataLen) == upload.data.size()
                        ? upload.dataLen
                        : -1;
        return enqueue(std::move(result));
    }

  private:
    // What the worker reports for one request, and to whom.
    struct Result {
        pid_t client = 0;
        uint32_t transactionId = 0;
        std::string text1;
        std::string text2;
        int32_t bytes = 0;  // an upload's byte count; -1 when its dataLen did not match
    };
    struct Client {
        sp<kv::V1_2::IKivsyshalCallback> callback;
        uint64_t registration;
    };
    class ClientDeath : public hidl_death_recipient {
      public:
        explicit ClientDeath(ExampleKivsyshal* service) : mService(service) {}
        void serviceDied(uint64_t cookie, const wp<IBase>& /*who*/) override {
            mService->dropRegistration(cookie);
        }

      private:
        ExampleKivsyshal* const mService;  // lives as long as the process
    };

    int32_t enqueue(Result result) {
        result.client = IPCThreadState::self()->getCallingPid();
        std::lock_guard<std::mutex> guard(mLock);
        if (mQueue.size() >= kMaxQueued) return kBusy;
        mQueue.push_back(std::move(result));
        mChanged.notify_one();
        return 0;
    }

    void dropRegistration(uint64_t registration) {
        sp<kv::V1_2::IKivsyshalCallback> dropped;  // released after the lock
        std::lock_guard<std::mutex> guard(mLock);
        for (auto client = mClients.begin(); client != mClients.end(); ++client) {
            if (client->second.registration == registration) {
                ALOGI("client pid %d is gone", static_cast<int>(client->first));
                dropped = client->second.callback;
                mClients.erase(client);
                return;
            }
        }
    }

    void deliverLoop() {
        for (;;) {
            Result result;
            sp<kv::V1_2::IKivsyshalCallback> callback;
            {
                std::unique_lock<std::mutex> lock(mLock);
                mChanged.wait(lock, [this] { return !mQueue.empty(); });
                result = std::move(mQueue.front());
                mQueue.pop_front();
                auto found = mClients.find(result.client);
                if (found != mClients.end()) callback = found->second.callback;
            }
            // A client without a registration gets nothing: its results are dropped.
            if (callback == nullptr) continue;
            // Value-initialized: every byte zero, the record's gaps too, before its members are
            // constructed, so no stale byte travels with it.
            auto record = kv::V1_1::YurnFileAgentResults_V1_1();
            record.errorCode = result.bytes < 0 ? kBadRequest : 0;
            record.text1 = result.text1;
            record.text2 = result.text2;
            record.number1 = result.bytes < 0 ? 0 : result.bytes;
            record.transactionId = result.transactionId;
            record.httpResp = "HTTP/1.1 200 OK";
            // dataLen 0 with no data: a non-zero dataLen must be the number of bytes in data.
            record.dataLen = 0;
            // Every Return is examined: one that failed (the client died) and is dropped unread
            // would abort this process.
            Return<void> delivered = callback->fagentCb_V1_1(record);
            if (!delivered.isOk()) {
                ALOGW("result for pid %d not delivered: %s", static_cast<int>(result.client),
                      delivered.description().c_str());
            }
        }
    }

    static constexpr size_t kMaxQueued = 4096;
    static constexpr int32_t kBusy = 503;        // answered when too many results wait
    static constexpr int32_t kBadRequest = 400;  // a result's errorCode for a malformed upload

    const sp<ClientDeath> mDeath;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<Result> mQueue;         // guarded by mLock
    std::map<pid_t, Client> mClients;  // guarded by mLock
    uint64_t mLastRegistration = 0;    // guarded by mLock
};

}  // namespace

int main(int argc, char** argv) {
    std::string instance = "kivsyshal";
    if (argc == 3 && strcmp(argv[1], "--instance") == 0) {
        instance = argv[2];
    } else if (argc != 1) {
        fprintf(stderr, "usage: example_kivsyshald [--instance NAME]\n");
        return 2;
    }
    // The order matters: the pool is configured before the service is registered, and the
    // main thread joins it last, as one of its threads.
    ::android::hardware::configureRpcThreadpool(4, /*callerWillJoin=*/true);
    sp<ExampleKivsyshal> service = new ExampleKivsyshal;
    if (service->registerAsService(instance) != ::android::OK) {
        ALOGE("cannot register as \"%s\"", instance.c_str());
        return 1;
    }
    printf("example_kivsyshald: serving %s\n", instance.c_str());
    fflush(stdout);
    ::android::hardware::joinRpcThreadpool();
    return 1;  // joinRpcThreadpool does not return
}
