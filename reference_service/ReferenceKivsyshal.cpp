#define LOG_TAG "kivsyshal_ref"

#include <errno.h>
#include <hwbinder/IPCThreadState.h>
#include <kivsyshal_reference/ReferenceKivsyshal.h>
#include <log/log.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

#include "RootDirectory.h"

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_2 {
namespace implementation {

using ::android::sp;
using ::android::hardware::Return;

namespace {

// The client's texts are logged shortened and with control characters masked.
std::string forLog(const std::string& text) {
    constexpr size_t kMaxLogged = 160;
    std::string shown = text.substr(0, kMaxLogged);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    if (text.size() > kMaxLogged) shown += "...";
    return shown;
}

const char* statusLine(int32_t code) {
    switch (code) {
        case KIVSYSHAL_REF_OK:
            return "HTTP/1.1 200 OK";
        case KIVSYSHAL_REF_BAD_REQUEST:
            return "HTTP/1.1 400 Bad Request";
        case KIVSYSHAL_REF_FORBIDDEN:
            return "HTTP/1.1 403 Forbidden";
        case KIVSYSHAL_REF_NOT_FOUND:
            return "HTTP/1.1 404 Not Found";
        case KIVSYSHAL_REF_CONFLICT:
            return "HTTP/1.1 409 Conflict";
        case KIVSYSHAL_REF_CANCELLED:
            return "HTTP/1.1 499 Client Closed Request";
        case KIVSYSHAL_REF_UNAVAILABLE:
            return "HTTP/1.1 503 Service Unavailable";
        default:
            return "HTTP/1.1 500 Internal Server Error";
    }
}

// Writes all `size` bytes; false with errno set when a write fails.
bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The client a call comes from: its process, as the platform names the caller of the call that
// this thread serves (this process's own for a call made inside it).
uint64_t callingClient() {
    return static_cast<uint64_t>(::android::hardware::IPCThreadState::self()->getCallingPid());
}

ReferenceKivsyshal::Options checked(ReferenceKivsyshal::Options options) {
    options.chunkSize = std::max<size_t>(options.chunkSize, 1);
    options.workerCount = std::max(options.workerCount, 1u);
    options.chunkDelay = std::max(options.chunkDelay, std::chrono::milliseconds(0));
    return options;
}

}  // namespace

class ReferenceKivsyshal::ClientDeath : public ::android::hardware::hidl_death_recipient {
  public:
    explicit ClientDeath(ReferenceKivsyshal* service) : mService(service) {}

    void serviceDied(uint64_t cookie,
                     const ::android::wp<::android::hidl::base::V1_0::IBase>& /*who*/) override {
        sp<ReferenceKivsyshal> service = mService.promote();
        if (service != nullptr) service->dropClient(cookie);
    }

  private:
    const ::android::wp<ReferenceKivsyshal> mService;
};

struct ReferenceKivsyshal::Job {
    enum class Kind { kDownload, kUpload };

    Kind kind = Kind::kDownload;
    // Whose callback gets the result.
    uint64_t client = 0;
    uint32_t transactionId = 0;
    // The destination as the client spelled it, echoed in the result.
    std::string destinationText;
    std::vector<std::string> source;
    std::vector<std::string> destination;
    std::vector<uint8_t> data;
    // Set by a cancel; guarded by mLock.
    bool cancelled = false;
    // Worker only.
    CreatedFile created;
};

struct ReferenceKivsyshal::Outcome {
    int32_t code = KIVSYSHAL_REF_OK;
    std::string message;
    uint64_t written = 0;
};

ReferenceKivsyshal::ReferenceKivsyshal(const std::string& rootDir)
    : ReferenceKivsyshal(rootDir, Options{}) {}

ReferenceKivsyshal::ReferenceKivsyshal(const std::string& rootDir, Options options)
    : mOptions(checked(std::move(options))),
      mRoot(std::make_unique<RootDirectory>(rootDir)),
      mClientDeath(new ClientDeath(this)) {
    if (!mRoot->isOpen()) {
        ALOGE("cannot open root directory \"%s\"", forLog(rootDir).c_str());
        mStopping = true;
        return;
    }
    ALOGI("serving \"%s\" with %u workers", forLog(rootDir).c_str(), mOptions.workerCount);
    for (unsigned i = 0; i < mOptions.workerCount; ++i) {
        mWorkers.emplace_back([this] { workerLoop(); });
    }
}

ReferenceKivsyshal::~ReferenceKivsyshal() { shutdown(); }

bool ReferenceKivsyshal::isReady() const {
    std::lock_guard<std::mutex> guard(mLock);
    return !mStopping;
}

void ReferenceKivsyshal::shutdown() {
    std::lock_guard<std::mutex> serial(mShutdownLock);
    // Released after mLock: the callback and the jobs may not die under it.
    std::vector<std::thread> workers;
    std::deque<std::shared_ptr<Job>> dropped;
    std::map<uint64_t, sp<V1_2::IKivsyshalCallback>> callbacks;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
        workers.swap(mWorkers);
        dropped.swap(mQueue);
        callbacks.swap(mCallbacks);
        mChanged.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
    std::map<std::pair<uint64_t, uint32_t>, std::shared_ptr<Job>> downloads;
    {
        std::lock_guard<std::mutex> guard(mLock);
        downloads.swap(mDownloads);
        mPending = 0;
        mIdle.notify_all();
    }
    if (!workers.empty()) ALOGI("shut down; %zu queued transfers dropped", dropped.size());
}

bool ReferenceKivsyshal::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    return mIdle.wait_for(lock, timeout, [this] { return mPending == 0; });
}

Return<int32_t> ReferenceKivsyshal::kivfagent_initialize_sys_hal(
        const V1_0::YurnFileAgentInit& init, const sp<V1_2::IKivsyshalCallback>& callback) {
    const uint64_t client = callingClient();
    ALOGI("initialize (client %llu): initValue %u, initText \"%s\", callback %s",
          static_cast<unsigned long long>(client), init.initValue, forLog(init.initText).c_str(),
          callback != nullptr ? "registered" : "withdrawn");
    sp<V1_2::IKivsyshalCallback> previous;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mStopping) return KIVSYSHAL_REF_UNAVAILABLE;
        auto found = mCallbacks.find(client);
        if (found != mCallbacks.end()) {
            previous = std::move(found->second);
            mCallbacks.erase(found);
        }
        if (callback != nullptr) mCallbacks.emplace(client, callback);
    }
    if (previous != nullptr && previous != callback && previous->isRemote()) {
        (void)previous->unlinkToDeath(mClientDeath).isOk();
    }
    if (callback != nullptr && callback != previous && callback->isRemote()) {
        (void)callback->linkToDeath(mClientDeath, client).isOk();
    }
    return KIVSYSHAL_REF_OK;
}

void ReferenceKivsyshal::dropClient(uint64_t client) {
    sp<V1_2::IKivsyshalCallback> dropped;  // released after the lock
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mCallbacks.find(client);
        if (found == mCallbacks.end()) return;
        dropped = std::move(found->second);
        mCallbacks.erase(found);
    }
    ALOGI("client %llu ended: its callback is dropped", static_cast<unsigned long long>(client));
}

Return<int32_t> ReferenceKivsyshal::kivfagent_start_download_sys_hal(
        const V1_0::YurnFileAgentRequest& request) {
    const std::string source = request.text1;
    const std::string destination = request.text2;
    ALOGI("download %u: \"%s\" -> \"%s\"", request.transactionId, forLog(source).c_str(),
          forLog(destination).c_str());

    auto job = std::make_shared<Job>();
    job->kind = Job::Kind::kDownload;
    job->client = callingClient();
    job->transactionId = request.transactionId;
    job->destinationText = destination;
    PathCheck check = mRoot->parseSource(source, &job->source);
    if (check.ok()) check = mRoot->parseRelative(destination, &job->destination);
    if (!check.ok()) {
        ALOGW("download %u refused (%d): %s", request.transactionId, check.code,
              forLog(check.message).c_str());
        return check.code;
    }
    return enqueue(job);
}

Return<int32_t> ReferenceKivsyshal::yurnfagent_cancel_download_sys_hal(
        const V1_0::YurnFileAgentRequest& request) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping) return KIVSYSHAL_REF_UNAVAILABLE;
    auto it = mDownloads.find(std::make_pair(callingClient(), request.transactionId));
    if (it == mDownloads.end()) {
        ALOGW("cancel %u: no such download", request.transactionId);
        return KIVSYSHAL_REF_NOT_FOUND;
    }
    ALOGI("cancel %u", request.transactionId);
    it->second->cancelled = true;
    mChanged.notify_all();
    return KIVSYSHAL_REF_OK;
}

Return<int32_t> ReferenceKivsyshal::kivfagent_upload_request_sys_hal(
        const V1_0::YurnFileAgentUpload& upload) {
    const std::string destination = upload.text1;
    ALOGI("upload: %d bytes -> \"%s\"", upload.dataLen, forLog(destination).c_str());
    if (upload.dataLen < 0 || static_cast<size_t>(upload.dataLen) != upload.data.size()) {
        ALOGW("upload refused: dataLen %d for %zu bytes", upload.dataLen, upload.data.size());
        return KIVSYSHAL_REF_BAD_REQUEST;
    }

    auto job = std::make_shared<Job>();
    job->kind = Job::Kind::kUpload;
    job->client = callingClient();
    job->destinationText = destination;
    const PathCheck check = mRoot->parseRelative(destination, &job->destination);
    if (!check.ok()) {
        ALOGW("upload refused (%d): %s", check.code, forLog(check.message).c_str());
        return check.code;
    }
    job->data.assign(upload.data.begin(), upload.data.end());
    return enqueue(job);
}

int32_t ReferenceKivsyshal::enqueue(const std::shared_ptr<Job>& job) {
    int32_t answer = KIVSYSHAL_REF_OK;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mStopping || mQueue.size() >= mOptions.maxQueued) {
            answer = KIVSYSHAL_REF_UNAVAILABLE;
        } else if (job->kind == Job::Kind::kDownload &&
                   !mDownloads.emplace(std::make_pair(job->client, job->transactionId), job)
                            .second) {
            answer = KIVSYSHAL_REF_CONFLICT;
        } else {
            mQueue.push_back(job);
            ++mPending;
            mChanged.notify_all();
        }
    }
    if (answer != KIVSYSHAL_REF_OK) {
        ALOGW("transfer %u refused (%d)", job->transactionId, answer);
    }
    return answer;
}

void ReferenceKivsyshal::workerLoop() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mLock);
            mChanged.wait(lock, [this] { return mStopping || !mQueue.empty(); });
            if (mStopping) return;
            job = std::move(mQueue.front());
            mQueue.pop_front();
        }
        Outcome outcome = job->kind == Job::Kind::kDownload ? runDownload(*job) : runUpload(*job);
        finish(*job, std::move(outcome));
        job.reset();
        std::lock_guard<std::mutex> guard(mLock);
        if (mPending > 0 && --mPending == 0) mIdle.notify_all();
    }
}

bool ReferenceKivsyshal::pace(const Job& job) {
    std::unique_lock<std::mutex> lock(mLock);
    auto stop = [this, &job] { return job.cancelled || mStopping; };
    if (mOptions.chunkDelay.count() > 0) mChanged.wait_for(lock, mOptions.chunkDelay, stop);
    return !stop();
}

ReferenceKivsyshal::Outcome ReferenceKivsyshal::runDownload(Job& job) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (job.cancelled || mStopping) {
            return Outcome{KIVSYSHAL_REF_CANCELLED, "cancelled before it started", 0};
        }
    }
    UniqueFd source;
    PathCheck check = mRoot->openSource(job.source, &source);
    if (!check.ok()) return Outcome{check.code, "source: " + check.message, 0};
    check = mRoot->createDestination(job.destination, &job.created);
    if (!check.ok()) return Outcome{check.code, "destination: " + check.message, 0};

    std::vector<uint8_t> buffer(mOptions.chunkSize);
    uint64_t written = 0;
    for (;;) {
        const ssize_t n = read(source.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Outcome{KIVSYSHAL_REF_IO_ERROR, std::string("read: ") + strerror(errno),
                           written};
        }
        if (n == 0) break;
        Outcome outcome = writeChunks(job, job.created.file.get(), buffer.data(),
                                      static_cast<size_t>(n), &written);
        if (outcome.code != KIVSYSHAL_REF_OK) {
            outcome.written = written;
            return outcome;
        }
    }
    if (!job.created.file.close()) {
        return Outcome{KIVSYSHAL_REF_IO_ERROR, std::string("close: ") + strerror(errno), written};
    }
    return Outcome{KIVSYSHAL_REF_OK, "downloaded " + std::to_string(written) + " bytes", written};
}

ReferenceKivsyshal::Outcome ReferenceKivsyshal::runUpload(Job& job) {
    const PathCheck check = mRoot->createDestination(job.destination, &job.created);
    if (!check.ok()) return Outcome{check.code, "destination: " + check.message, 0};
    uint64_t written = 0;
    Outcome outcome =
            writeChunks(job, job.created.file.get(), job.data.data(), job.data.size(), &written);
    if (outcome.code != KIVSYSHAL_REF_OK) {
        outcome.written = written;
        return outcome;
    }
    if (!job.created.file.close()) {
        return Outcome{KIVSYSHAL_REF_IO_ERROR, std::string("close: ") + strerror(errno), written};
    }
    return Outcome{KIVSYSHAL_REF_OK, "uploaded " + std::to_string(written) + " bytes", written};
}

ReferenceKivsyshal::Outcome ReferenceKivsyshal::writeChunks(Job& job, int fd, const uint8_t* bytes,
                                                            size_t size, uint64_t* written) {
    size_t done = 0;
    while (done < size) {
        // The pause falls between chunks: a transfer of one chunk is not slowed at all.
        if (*written > 0 && !pace(job)) return Outcome{KIVSYSHAL_REF_CANCELLED, "cancelled", 0};
        const size_t chunk = std::min(mOptions.chunkSize, size - done);
        if (!writeAll(fd, bytes + done, chunk)) {
            return Outcome{KIVSYSHAL_REF_IO_ERROR, std::string("write: ") + strerror(errno), 0};
        }
        done += chunk;
        *written += chunk;
        if (mOptions.onProgress) mOptions.onProgress(job.transactionId, *written);
    }
    return Outcome{};
}

void ReferenceKivsyshal::finish(Job& job, Outcome outcome) {
    bool cancelled;
    bool stopping;
    sp<V1_2::IKivsyshalCallback> callback;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (job.kind == Job::Kind::kDownload) {
            auto it = mDownloads.find(std::make_pair(job.client, job.transactionId));
            if (it != mDownloads.end() && it->second.get() == &job) mDownloads.erase(it);
        }
        cancelled = job.cancelled;
        stopping = mStopping;
        auto found = mCallbacks.find(job.client);
        if (found != mCallbacks.end()) callback = found->second;
    }
    // A cancel that was answered 0 is honoured even if the copy completed meanwhile.
    if (cancelled) {
        outcome.code = KIVSYSHAL_REF_CANCELLED;
        outcome.message = "cancelled after " + std::to_string(outcome.written) + " bytes";
    }
    if (outcome.code != KIVSYSHAL_REF_OK) RootDirectory::removeCreated(&job.created);
    if (stopping) return;

    ALOGI("transfer %u to \"%s\": %d, %s", job.transactionId, forLog(job.destinationText).c_str(),
          outcome.code, forLog(outcome.message).c_str());
    if (callback == nullptr) {
        ALOGD("no callback registered: result of transfer %u dropped", job.transactionId);
        return;
    }
    // Zeroed before its members are constructed, so that no stale byte of a gap travels.
    alignas(V1_1::YurnFileAgentResults_V1_1) unsigned char
            storage[sizeof(V1_1::YurnFileAgentResults_V1_1)] = {};
    auto* record = new (storage) V1_1::YurnFileAgentResults_V1_1();
    V1_1::YurnFileAgentResults_V1_1& results = *record;
    results.errorCode = outcome.code;
    results.text1 = job.destinationText;
    results.number1 = outcome.written;
    results.text2 = outcome.message;
    results.dataLen = 0;
    results.transactionId = job.transactionId;
    results.httpResp = statusLine(outcome.code);
    Return<void> delivered = callback->fagentCb_V1_1(results);
    if (!delivered.isOk()) {
        ALOGW("result of transfer %u not delivered: %s", job.transactionId,
              delivered.description().c_str());
    }
    record->~YurnFileAgentResults_V1_1();
}

}  // namespace implementation
}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
