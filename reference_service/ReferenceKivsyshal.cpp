#define LOG_TAG "kivsyshal_ref"

#include <errno.h>
#include <hwbinder/IPCThreadState.h>
#include <kivsyshal_reference/ReferenceKivsyshal.h>
#include <log/log.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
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
                     const ::android::wp<::android::hidl::base::V1_0::IBase>& who) override {
        sp<ReferenceKivsyshal> service = mService.promote();
        if (service != nullptr) service->dropClient(cookie, nullptr, who.unsafe_get());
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
    // Set by a cancel, and by the end of the client; guarded by mLock.
    bool cancelled = false;
    // Set by the end of the client: no result is reported; guarded by mLock.
    bool dropped = false;
    // Worker only.
    CreatedFile created;
};

struct ReferenceKivsyshal::Outcome {
    int32_t code = KIVSYSHAL_REF_OK;
    std::string message;
    uint64_t written = 0;
};

// A worker with nothing to do, on the stack mIdle until an enqueue wakes it.
struct ReferenceKivsyshal::IdleWorker {
    std::condition_variable wake;
    // Set by the enqueue that took the worker off the stack; guarded by mLock.
    bool woken = false;
};

// What the end of a job found under the lock.
struct ReferenceKivsyshal::Settled {
    bool cancelled = false;
    bool dropped = false;
    bool stopping = false;
    std::shared_ptr<Lane> lane;
};

// One result on its way to a client.
struct ReferenceKivsyshal::Delivery {
    int32_t code = KIVSYSHAL_REF_OK;
    std::string destinationText;
    uint64_t written = 0;
    std::string message;
    uint32_t transactionId = 0;
};

// What the service and the delivery threads count together; the threads may outlive the service.
// The counts are atomic, so that the hot paths take no lock shared by all clients; the lock
// and the condition serve only those who wait for a count to change.
struct ReferenceKivsyshal::Accounts {
    std::mutex lock;
    std::condition_variable changed;
    // Jobs accepted whose result has not been delivered (or dropped) yet.
    std::atomic<size_t> pending{0};
    // Delivery threads that run, and how many of them are inside a call of a remote callback.
    std::atomic<size_t> threads{0};
    std::atomic<size_t> remoteCalls{0};
    // Set by shutdown() before it waits for the delivery threads: from then on each change of
    // remoteCalls is told, since it changes what shutdown() waits for.
    std::atomic<bool> stopping{false};

    void notify() {
        std::lock_guard<std::mutex> guard(lock);
        changed.notify_all();
    }
    void accept() { pending.fetch_add(1); }
    void settle(size_t count) {
        if (count == 0) return;
        size_t before = pending.load();
        size_t after;
        do {
            after = before - std::min(before, count);
        } while (!pending.compare_exchange_weak(before, after));
        if (after == 0) notify();
    }
};

// The results of one client, delivered by a thread of its own one after another, so that a
// client that is slow to answer holds up nobody else.
class ReferenceKivsyshal::Lane {
  public:
    Lane(uint64_t client, sp<V1_2::IKivsyshalCallback> callback, std::shared_ptr<Accounts> accounts,
         ::android::wp<ReferenceKivsyshal> service)
        : mClient(client),
          mAccounts(std::move(accounts)),
          mService(std::move(service)),
          mCallback(std::move(callback)) {}

    // Starts the delivery thread of `lane`; false when no thread could be started.
    static bool start(const std::shared_ptr<Lane>& lane) {
        lane->mAccounts->threads.fetch_add(1);
        try {
            std::thread([lane] { lane->run(lane); }).detach();
            return true;
        } catch (const std::system_error&) {
            lane->mAccounts->threads.fetch_sub(1);
            lane->mAccounts->notify();
            return false;
        }
    }

    // Results queued from here on go to `callback`; returns the one they went to until now.
    sp<V1_2::IKivsyshalCallback> replaceCallback(const sp<V1_2::IKivsyshalCallback>& callback) {
        std::lock_guard<std::mutex> guard(mLock);
        sp<V1_2::IKivsyshalCallback> previous = std::move(mCallback);
        mCallback = callback;
        return previous;
    }

    sp<V1_2::IKivsyshalCallback> callback() {
        std::lock_guard<std::mutex> guard(mLock);
        return mCallback;
    }

    // Queues a result; false when the lane has ended, and the result is not taken.
    bool push(Delivery delivery) {
        std::lock_guard<std::mutex> guard(mLock);
        if (mEnded) return false;
        mQueue.push_back(std::move(delivery));
        mChanged.notify_one();
        return true;
    }

    // Ends the lane: its queued results are dropped, and its thread ends after the delivery it
    // may be making.
    void end() {
        std::deque<Delivery> dropped;
        sp<V1_2::IKivsyshalCallback> callback;  // released after the lock
        {
            std::lock_guard<std::mutex> guard(mLock);
            mEnded = true;
            dropped.swap(mQueue);
            callback = std::move(mCallback);
            mChanged.notify_one();
        }
        mAccounts->settle(dropped.size());
    }

  private:
    // The delivery thread; `self` is this lane.
    void run(const std::shared_ptr<Lane>& self) {
        // Kept to the end: the service may be destroyed when this is released.
        sp<ReferenceKivsyshal> service;
        for (;;) {
            Delivery delivery;
            sp<V1_2::IKivsyshalCallback> callback;
            {
                std::unique_lock<std::mutex> lock(mLock);
                mChanged.wait(lock, [this] { return mEnded || !mQueue.empty(); });
                if (mEnded) break;
                delivery = std::move(mQueue.front());
                mQueue.pop_front();
                callback = mCallback;
            }
            // A call into another process may never return; shutdown() does not wait for it.
            const bool remote = callback->isRemote();
            if (remote) {
                mAccounts->remoteCalls.fetch_add(1);
                if (mAccounts->stopping.load()) mAccounts->notify();
            }
            bool failed = false;
            std::string failure;
            {
                // Zeroed before its members are constructed, so that no stale byte of a gap
                // travels.
                alignas(V1_1::YurnFileAgentResults_V1_1) unsigned char
                        storage[sizeof(V1_1::YurnFileAgentResults_V1_1)] = {};
                auto* record = new (storage) V1_1::YurnFileAgentResults_V1_1();
                record->errorCode = delivery.code;
                record->text1 = delivery.destinationText;
                record->number1 = delivery.written;
                record->text2 = delivery.message;
                record->dataLen = 0;
                record->transactionId = delivery.transactionId;
                record->httpResp = statusLine(delivery.code);
                Return<void> delivered = callback->fagentCb_V1_1(*record);
                if (!delivered.isOk()) {
                    failed = true;
                    failure = delivered.description();
                }
                record->~YurnFileAgentResults_V1_1();
            }
            if (remote) {
                mAccounts->remoteCalls.fetch_sub(1);
                if (mAccounts->stopping.load()) mAccounts->notify();
            }
            mAccounts->settle(1);
            if (failed) {
                ALOGW("result of transfer %u not delivered to client %llu: %s",
                      delivery.transactionId, static_cast<unsigned long long>(mClient),
                      failure.c_str());
                service = mService.promote();
                if (service != nullptr) {
                    service->dropClient(mClient, self);
                } else {
                    end();
                }
                break;
            }
        }
        mAccounts->threads.fetch_sub(1);
        mAccounts->notify();
        service.clear();
    }

    const uint64_t mClient;
    const std::shared_ptr<Accounts> mAccounts;
    const ::android::wp<ReferenceKivsyshal> mService;

    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<Delivery> mQueue;
    sp<V1_2::IKivsyshalCallback> mCallback;
    bool mEnded = false;
};

ReferenceKivsyshal::ReferenceKivsyshal(const std::string& rootDir)
    : ReferenceKivsyshal(rootDir, Options{}) {}

ReferenceKivsyshal::ReferenceKivsyshal(const std::string& rootDir, Options options)
    : mOptions(checked(std::move(options))),
      mRoot(std::make_unique<RootDirectory>(rootDir)),
      mAccounts(std::make_shared<Accounts>()),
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
    // Released after mLock: the lanes and the jobs may not die under it.
    std::vector<std::thread> workers;
    std::deque<std::shared_ptr<Job>> dropped;
    std::map<uint64_t, std::shared_ptr<Lane>> lanes;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
        workers.swap(mWorkers);
        dropped.swap(mQueue);
        lanes.swap(mLanes);
        for (IdleWorker* worker : mIdle) worker->wake.notify_one();
        mStopped.notify_all();
    }
    for (auto& entry : lanes) entry.second->end();
    for (std::thread& worker : workers) worker.join();
    std::map<std::pair<uint64_t, uint32_t>, std::shared_ptr<Job>> downloads;
    {
        std::lock_guard<std::mutex> guard(mLock);
        downloads.swap(mDownloads);
        mRunning.clear();
    }
    {
        // The delivery threads end after the delivery they may be making. A call into a
        // process that does not answer is not waited for; every other one is.
        mAccounts->stopping.store(true);
        mAccounts->pending.store(0);
        std::unique_lock<std::mutex> lock(mAccounts->lock);
        mAccounts->changed.notify_all();
        mAccounts->changed.wait(lock, [this] {
            return mAccounts->threads.load() == mAccounts->remoteCalls.load();
        });
    }
    if (!workers.empty()) ALOGI("shut down; %zu queued transfers dropped", dropped.size());
}

bool ReferenceKivsyshal::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mAccounts->lock);
    return mAccounts->changed.wait_for(lock, timeout,
                                       [this] { return mAccounts->pending.load() == 0; });
}

Return<int32_t> ReferenceKivsyshal::kivfagent_initialize_sys_hal(
        const V1_0::YurnFileAgentInit& init, const sp<V1_2::IKivsyshalCallback>& callback) {
    const uint64_t client = callingClient();
    ALOGI("initialize (client %llu): initValue %u, initText \"%s\", callback %s",
          static_cast<unsigned long long>(client), init.initValue, forLog(init.initText).c_str(),
          callback != nullptr ? "registered" : "withdrawn");
    sp<V1_2::IKivsyshalCallback> previous;
    std::shared_ptr<Lane> withdrawn;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mStopping) return KIVSYSHAL_REF_UNAVAILABLE;
        auto found = mLanes.find(client);
        if (callback == nullptr) {
            if (found != mLanes.end()) {
                withdrawn = std::move(found->second);
                mLanes.erase(found);
                previous = withdrawn->callback();
            }
        } else if (found != mLanes.end()) {
            previous = found->second->replaceCallback(callback);
        } else {
            auto lane = std::make_shared<Lane>(client, callback, mAccounts,
                                               ::android::wp<ReferenceKivsyshal>(this));
            if (!Lane::start(lane)) {
                ALOGE("initialize (client %llu): no thread for its deliveries",
                      static_cast<unsigned long long>(client));
                return KIVSYSHAL_REF_UNAVAILABLE;
            }
            mLanes.emplace(client, std::move(lane));
        }
    }
    if (withdrawn != nullptr) withdrawn->end();
    if (previous != nullptr && previous != callback && previous->isRemote()) {
        (void)previous->unlinkToDeath(mClientDeath).isOk();
    }
    if (callback != nullptr && callback != previous && callback->isRemote()) {
        // A client that is already gone cannot be linked to: it is dropped here instead.
        Return<bool> linked = callback->linkToDeath(mClientDeath, client);
        if (!linked.isOk() || !static_cast<bool>(linked))
            dropClient(client, nullptr, callback.get());
    }
    return KIVSYSHAL_REF_OK;
}

std::shared_ptr<ReferenceKivsyshal::Lane> ReferenceKivsyshal::takeLane(uint64_t client) {
    auto found = mLanes.find(client);
    if (found == mLanes.end()) return nullptr;
    std::shared_ptr<Lane> lane = std::move(found->second);
    mLanes.erase(found);
    return lane;
}

void ReferenceKivsyshal::dropClient(uint64_t client, const std::shared_ptr<Lane>& lane,
                                    const ::android::hidl::base::V1_0::IBase* died) {
    std::shared_ptr<Lane> ended;
    std::vector<std::shared_ptr<Job>> dropped;  // released after the lock
    size_t stopped = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mLanes.find(client);
        if (lane != nullptr && (found == mLanes.end() || found->second != lane)) {
            // A lane that the client replaced or withdrew meanwhile: only it ends.
            ended = lane;
        } else if (died != nullptr &&
                   (found == mLanes.end() || static_cast<const ::android::hidl::base::V1_0::IBase*>(
                                                     found->second->callback().get()) != died)) {
            // The death of a callback that the client has replaced meanwhile (on the host a
            // process may reach the service over several connections, and each ends alone):
            // the client's registration stands.
            return;
        } else {
            ended = takeLane(client);
            for (auto it = mQueue.begin(); it != mQueue.end();) {
                if ((*it)->client != client) {
                    ++it;
                    continue;
                }
                const std::shared_ptr<Job>& job = *it;
                if (job->kind == Job::Kind::kDownload) {
                    mDownloads.erase(std::make_pair(client, job->transactionId));
                }
                dropped.push_back(job);
                it = mQueue.erase(it);
            }
            for (const std::shared_ptr<Job>& job : mRunning) {
                if (job->client != client) continue;
                job->cancelled = true;
                job->dropped = true;
                ++stopped;
            }
            if (stopped > 0) mStopped.notify_all();
        }
    }
    if (ended != nullptr) ended->end();
    mAccounts->settle(dropped.size());
    if (ended != nullptr || !dropped.empty() || stopped > 0) {
        ALOGI("client %llu %s: its callback is dropped, %zu queued and %zu running transfers "
              "stopped",
              static_cast<unsigned long long>(client), lane != nullptr ? "failed" : "ended",
              dropped.size(), stopped);
    }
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
    mStopped.notify_all();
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
            mAccounts->accept();
            if (!mIdle.empty()) {
                IdleWorker* worker = mIdle.back();
                mIdle.pop_back();
                worker->woken = true;
                worker->wake.notify_one();
            }
        }
    }
    if (answer != KIVSYSHAL_REF_OK) {
        ALOGW("transfer %u refused (%d)", job->transactionId, answer);
    }
    return answer;
}

void ReferenceKivsyshal::workerLoop() {
    // The job run last, reported after the lock is released; under load the same hold of the
    // lock settles it and takes the next one.
    std::shared_ptr<Job> last;
    Outcome lastOutcome;
    IdleWorker idle;
    for (;;) {
        std::shared_ptr<Job> next;
        bool cancelledBeforeStart = false;
        bool stopping;
        Settled settled;
        {
            std::unique_lock<std::mutex> lock(mLock);
            if (last != nullptr) {
                settled = settle(*last);
            } else if (!mStopping && mQueue.empty()) {
                // Idle workers wait on a stack, and an enqueue wakes the one that went idle
                // last: while a few workers keep up, the others stay asleep.
                idle.woken = false;
                mIdle.push_back(&idle);
                idle.wake.wait(lock, [this, &idle] { return idle.woken || mStopping; });
                if (!idle.woken) {
                    mIdle.erase(std::find(mIdle.begin(), mIdle.end(), &idle));
                }
            }
            stopping = mStopping;
            if (!stopping && !mQueue.empty()) {
                next = std::move(mQueue.front());
                mQueue.pop_front();
                mRunning.push_back(next);
                cancelledBeforeStart = next->cancelled;
            }
        }
        if (last != nullptr) {
            report(*last, std::move(lastOutcome), std::move(settled));
            last.reset();
        }
        if (next == nullptr) {
            if (stopping) return;
            continue;
        }
        if (cancelledBeforeStart) {
            lastOutcome = Outcome{KIVSYSHAL_REF_CANCELLED, "cancelled before it started", 0};
        } else if (next->kind == Job::Kind::kDownload) {
            lastOutcome = runDownload(*next);
        } else {
            lastOutcome = runUpload(*next);
        }
        last = std::move(next);
    }
}

bool ReferenceKivsyshal::pace(const Job& job) {
    std::unique_lock<std::mutex> lock(mLock);
    auto stop = [this, &job] { return job.cancelled || mStopping; };
    if (mOptions.chunkDelay.count() > 0) mStopped.wait_for(lock, mOptions.chunkDelay, stop);
    return !stop();
}

ReferenceKivsyshal::Outcome ReferenceKivsyshal::runDownload(Job& job) {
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

ReferenceKivsyshal::Settled ReferenceKivsyshal::settle(Job& job) {
    Settled settled;
    if (job.kind == Job::Kind::kDownload) {
        auto it = mDownloads.find(std::make_pair(job.client, job.transactionId));
        if (it != mDownloads.end() && it->second.get() == &job) mDownloads.erase(it);
    }
    for (auto it = mRunning.begin(); it != mRunning.end(); ++it) {
        if (it->get() != &job) continue;
        *it = std::move(mRunning.back());
        mRunning.pop_back();
        break;
    }
    settled.cancelled = job.cancelled;
    settled.dropped = job.dropped;
    settled.stopping = mStopping;
    auto found = mLanes.find(job.client);
    if (found != mLanes.end()) settled.lane = found->second;
    return settled;
}

void ReferenceKivsyshal::report(Job& job, Outcome outcome, Settled settled) {
    const bool cancelled = settled.cancelled;
    const bool dropped = settled.dropped;
    const bool stopping = settled.stopping;
    const std::shared_ptr<Lane>& lane = settled.lane;
    // A cancel that was answered 0 is honoured even if the copy completed meanwhile.
    if (cancelled) {
        outcome.code = KIVSYSHAL_REF_CANCELLED;
        outcome.message = "cancelled after " + std::to_string(outcome.written) + " bytes";
    }
    if (outcome.code != KIVSYSHAL_REF_OK) RootDirectory::removeCreated(&job.created);
    if (stopping || dropped) {
        mAccounts->settle(1);
        return;
    }

    ALOGI("transfer %u to \"%s\": %d, %s", job.transactionId, forLog(job.destinationText).c_str(),
          outcome.code, forLog(outcome.message).c_str());
    if (lane == nullptr) {
        ALOGD("no callback registered: result of transfer %u dropped", job.transactionId);
        mAccounts->settle(1);
        return;
    }
    Delivery delivery;
    delivery.code = outcome.code;
    delivery.destinationText = job.destinationText;
    delivery.written = outcome.written;
    delivery.message = std::move(outcome.message);
    delivery.transactionId = job.transactionId;
    if (!lane->push(std::move(delivery))) mAccounts->settle(1);
}

}  // namespace implementation
}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
