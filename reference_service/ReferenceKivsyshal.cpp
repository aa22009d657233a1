#define LOG_TAG "kivsyshal_ref"

#include <errno.h>
#include <kivsyshal_reference/ReferenceKivsyshal.h>
#include <log/log.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "CallingClient.h"
#include "Lane.h"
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

ReferenceKivsyshal::Options checked(ReferenceKivsyshal::Options options) {
    options.chunkSize = std::max<size_t>(options.chunkSize, 1);
    options.workerCount = std::max(options.workerCount, 1u);
    options.chunkDelay = std::max(options.chunkDelay, std::chrono::milliseconds(0));
    options.clientShare = std::max<size_t>(options.clientShare, 1);
    options.deliveryThreads = std::max(options.deliveryThreads, 1u);
    options.deliveryBound = std::max(options.deliveryBound, std::chrono::milliseconds(1));
    if (!options.callingClient) options.callingClient = callingClient;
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
    // Set by a cancel, and by the end of the client; written under mLock, read by the worker
    // between chunks without it.
    std::atomic<bool> cancelled{false};
    // Set by the end of the client: no result is reported; guarded by mLock.
    bool dropped = false;
    // The job's place in its client's share, until its result is delivered or dropped.
    Ticket ticket;
    // Worker only.
    CreatedFile created;
};

// What the service keeps of one client: its registration and its transfers waiting for a
// worker. Each client has a share of the transfers; workers take the clients' jobs in turn.
struct ReferenceKivsyshal::Client {
    // Its delivery lane while it is registered.
    std::shared_ptr<Lane> lane;
    std::deque<std::shared_ptr<Job>> queued;
    std::shared_ptr<Share> share = std::make_shared<Share>();
    // In mTurns.
    bool inTurns = false;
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

ReferenceKivsyshal::ReferenceKivsyshal(const std::string& rootDir)
    : ReferenceKivsyshal(rootDir, Options{}) {}

ReferenceKivsyshal::ReferenceKivsyshal(const std::string& rootDir, Options options)
    : mOptions(checked(std::move(options))),
      mRoot(std::make_unique<RootDirectory>(rootDir)),
      mPool(std::make_shared<DeliveryPool>(mOptions.deliveryThreads, mOptions.deliveryBound)),
      mClientDeath(new ClientDeath(this)) {
    if (!mRoot->isOpen()) {
        ALOGE("cannot open root directory \"%s\"", forLog(rootDir).c_str());
        mStopping = true;
        mHalting.store(true);
        return;
    }
    const size_t stale = mRoot->removeStalePartials();
    if (stale > 0) ALOGI("removed %zu partial files of an earlier run", stale);
    const ::android::wp<ReferenceKivsyshal> self(this);
    if (!mPool->start([self](const std::shared_ptr<Lane>& lane,
                             const sp<V1_2::IKivsyshalCallback>& failed, const std::string&) {
            sp<ReferenceKivsyshal> service = self.promote();
            if (service != nullptr) {
                service->dropClient(lane->client(), lane, failed.get());
            } else {
                lane->end();
            }
        })) {
        ALOGE("cannot start the delivery threads");
        mStopping = true;
        mHalting.store(true);
        return;
    }
    ALOGI("serving \"%s\" with %u workers, %u delivery threads, a share of %zu per client",
          forLog(rootDir).c_str(), mOptions.workerCount, mOptions.deliveryThreads,
          mOptions.clientShare);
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
    std::map<uint64_t, Client> clients;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
        mHalting.store(true);
        workers.swap(mWorkers);
        clients.swap(mClients);
        mTurns.clear();
        for (IdleWorker* worker : mIdle) worker->wake.notify_one();
        mStopped.notify_all();
    }
    size_t dropped = 0;
    for (auto& entry : clients) {
        if (entry.second.lane != nullptr) entry.second.lane->end();
        dropped += entry.second.queued.size();
    }
    for (std::thread& worker : workers) worker.join();
    std::map<std::pair<uint64_t, uint32_t>, std::shared_ptr<Job>> downloads;
    {
        std::lock_guard<std::mutex> guard(mLock);
        downloads.swap(mDownloads);
        mRunning.clear();
    }
    // The delivery threads end after the delivery they may be making. A call into a process
    // that does not answer is not waited for; every other one is.
    mPool->stop();
    if (!workers.empty()) ALOGI("shut down; %zu queued transfers dropped", dropped);
}

bool ReferenceKivsyshal::waitIdle(std::chrono::milliseconds timeout) {
    return mPool->waitIdle(timeout);
}

size_t ReferenceKivsyshal::deliveryThreads() const { return mPool->threads(); }

Return<int32_t> ReferenceKivsyshal::kivfagent_initialize_sys_hal(
        const V1_0::YurnFileAgentInit& init, const sp<V1_2::IKivsyshalCallback>& callback) {
    const uint64_t client = mOptions.callingClient();
    ALOGI("initialize (client %llu): initValue %u, initText \"%s\", callback %s",
          static_cast<unsigned long long>(client), init.initValue, forLog(init.initText).c_str(),
          callback != nullptr ? "registered" : "withdrawn");
    sp<V1_2::IKivsyshalCallback> previous;  // released after the lock
    std::shared_ptr<Lane> withdrawn;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mStopping) return KIVSYSHAL_REF_UNAVAILABLE;
        auto found = mClients.find(client);
        if (callback == nullptr) {
            if (found != mClients.end() && found->second.lane != nullptr) {
                withdrawn = std::move(found->second.lane);
                previous = withdrawn->callback();
                forgetIfIdle(found);
            }
        } else if (found != mClients.end() && found->second.lane != nullptr) {
            previous = found->second.lane->replaceCallback(callback);
        } else {
            mClients[client].lane = std::make_shared<Lane>(client, callback, mPool);
        }
    }
    if (withdrawn != nullptr) withdrawn->end();
    if (previous != nullptr && previous != callback && previous->isRemote()) {
        (void)previous->unlinkToDeath(mClientDeath).isOk();
    }
    if (callback != nullptr && callback != previous && callback->isRemote()) {
        // A client that is already gone cannot be linked to: it is dropped here instead.
        Return<bool> linked = callback->linkToDeath(mClientDeath, client);
        if (!linked.isOk() || !static_cast<bool>(linked)) {
            ALOGW("initialize (client %llu): its callback is already dead",
                  static_cast<unsigned long long>(client));
            dropClient(client, nullptr, callback.get());
        }
    }
    return KIVSYSHAL_REF_OK;
}

void ReferenceKivsyshal::forgetIfIdle(std::map<uint64_t, Client>::iterator client) {
    const Client& entry = client->second;
    if (entry.lane == nullptr && entry.queued.empty() && !entry.inTurns &&
        entry.share->used.load() == 0) {
        mClients.erase(client);
    }
}

void ReferenceKivsyshal::dropClient(uint64_t client, const std::shared_ptr<Lane>& lane,
                                    const ::android::hidl::base::V1_0::IBase* died) {
    std::shared_ptr<Lane> ended;
    std::deque<std::shared_ptr<Job>> dropped;  // released after the lock
    size_t stopped = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mClients.find(client);
        const std::shared_ptr<Lane> current =
                found != mClients.end() ? found->second.lane : std::shared_ptr<Lane>();
        if (lane != nullptr && current != lane) {
            // A lane that the client withdrew meanwhile, and maybe replaced by a new
            // registration: only the old lane ends.
            ended = lane;
        } else if (died != nullptr &&
                   (current == nullptr || static_cast<const ::android::hidl::base::V1_0::IBase*>(
                                                  current->callback().get()) != died)) {
            // The death of a callback that the client has replaced meanwhile (on the host a
            // process may reach the service over several connections, and each ends alone):
            // the client's registration stands.
            return;
        } else if (found != mClients.end()) {
            ended = std::move(found->second.lane);
            dropped.swap(found->second.queued);
            for (const std::shared_ptr<Job>& job : dropped) {
                if (job->kind == Job::Kind::kDownload) {
                    mDownloads.erase(std::make_pair(client, job->transactionId));
                }
            }
            for (const std::shared_ptr<Job>& job : mRunning) {
                if (job->client != client) continue;
                job->cancelled.store(true);
                job->dropped = true;
                ++stopped;
            }
            if (stopped > 0) mStopped.notify_all();
            // Its turn, if it has one, is skipped by the workers.
            mClients.erase(found);
        }
    }
    if (ended != nullptr) ended->end();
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
    job->client = mOptions.callingClient();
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
    const uint64_t client = mOptions.callingClient();
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping) return KIVSYSHAL_REF_UNAVAILABLE;
    auto it = mDownloads.find(std::make_pair(client, request.transactionId));
    if (it == mDownloads.end()) {
        ALOGW("cancel %u: no such download", request.transactionId);
        return KIVSYSHAL_REF_NOT_FOUND;
    }
    ALOGI("cancel %u", request.transactionId);
    it->second->cancelled.store(true);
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
    job->client = mOptions.callingClient();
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
        Client* client = nullptr;
        if (!mStopping) client = &mClients[job->client];
        if (client == nullptr || client->share->used.load() >= mOptions.clientShare) {
            // Shut down, or this client has its full share: only its own request is refused.
            answer = KIVSYSHAL_REF_UNAVAILABLE;
        } else if (job->kind == Job::Kind::kDownload &&
                   !mDownloads.emplace(std::make_pair(job->client, job->transactionId), job)
                            .second) {
            answer = KIVSYSHAL_REF_CONFLICT;
        } else {
            job->ticket = Ticket(mPool, client->share);
            client->queued.push_back(job);
            if (!client->inTurns) {
                client->inTurns = true;
                mTurns.push_back(job->client);
            }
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

std::shared_ptr<ReferenceKivsyshal::Job> ReferenceKivsyshal::takeNext() {
    while (!mTurns.empty()) {
        const uint64_t id = mTurns.front();
        mTurns.pop_front();
        auto found = mClients.find(id);
        if (found == mClients.end()) continue;
        Client& client = found->second;
        client.inTurns = false;
        if (client.queued.empty()) continue;
        std::shared_ptr<Job> job = std::move(client.queued.front());
        client.queued.pop_front();
        // One job per turn: a client with more waits behind every other client with work.
        if (!client.queued.empty()) {
            client.inTurns = true;
            mTurns.push_back(id);
        }
        return job;
    }
    return nullptr;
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
            } else if (!mStopping && mTurns.empty()) {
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
            if (!stopping) next = takeNext();
            if (next != nullptr) {
                mRunning.push_back(next);
                cancelledBeforeStart = next->cancelled.load();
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
    auto stop = [this, &job] { return job.cancelled.load() || mHalting.load(); };
    if (mOptions.chunkDelay.count() > 0) {
        std::unique_lock<std::mutex> lock(mLock);
        mStopped.wait_for(lock, mOptions.chunkDelay, stop);
    }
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
    check = RootDirectory::finishWriting(&job.created);
    if (!check.ok()) return Outcome{check.code, check.message, written};
    return Outcome{KIVSYSHAL_REF_OK, "downloaded " + std::to_string(written) + " bytes", written};
}

ReferenceKivsyshal::Outcome ReferenceKivsyshal::runUpload(Job& job) {
    PathCheck check = mRoot->createDestination(job.destination, &job.created);
    if (!check.ok()) return Outcome{check.code, "destination: " + check.message, 0};
    uint64_t written = 0;
    Outcome outcome =
            writeChunks(job, job.created.file.get(), job.data.data(), job.data.size(), &written);
    if (outcome.code != KIVSYSHAL_REF_OK) {
        outcome.written = written;
        return outcome;
    }
    check = RootDirectory::finishWriting(&job.created);
    if (!check.ok()) return Outcome{check.code, check.message, written};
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
    settled.cancelled = job.cancelled.load();
    settled.dropped = job.dropped;
    settled.stopping = mStopping;
    auto found = mClients.find(job.client);
    if (found != mClients.end()) {
        settled.lane = found->second.lane;
        // A client that never registered is forgotten with its last transfer (whose ticket
        // is the one place still taken).
        const Client& client = found->second;
        if (client.lane == nullptr && client.queued.empty() && !client.inTurns &&
            client.share->used.load() <= 1) {
            mClients.erase(found);
        }
    }
    return settled;
}

void ReferenceKivsyshal::report(Job& job, Outcome outcome, Settled settled) {
    const std::shared_ptr<Lane>& lane = settled.lane;
    // A cancel that was answered 0 is honoured even if the copy completed meanwhile.
    if (settled.cancelled) {
        outcome.code = KIVSYSHAL_REF_CANCELLED;
        outcome.message = "cancelled after " + std::to_string(outcome.written) + " bytes";
    }
    if (outcome.code == KIVSYSHAL_REF_OK && !settled.stopping && !settled.dropped) {
        // Complete and written out: only now does the file take the destination's name.
        const PathCheck placed = RootDirectory::placeCreated(&job.created);
        if (!placed.ok()) {
            outcome.code = placed.code;
            outcome.message = "destination: " + placed.message;
        }
    }
    if (outcome.code != KIVSYSHAL_REF_OK || settled.stopping || settled.dropped) {
        RootDirectory::removeCreated(&job.created);
    }
    if (settled.stopping || settled.dropped) {
        job.ticket.release();
        return;
    }

    ALOGI("transfer %u to \"%s\": %d, %s", job.transactionId, forLog(job.destinationText).c_str(),
          outcome.code, forLog(outcome.message).c_str());
    if (lane == nullptr) {
        ALOGD("no callback registered: result of transfer %u dropped", job.transactionId);
        job.ticket.release();
        return;
    }
    Delivery delivery;
    delivery.code = outcome.code;
    delivery.destinationText = job.destinationText;
    delivery.written = outcome.written;
    delivery.message = std::move(outcome.message);
    delivery.transactionId = job.transactionId;
    delivery.ticket = std::move(job.ticket);
    // An ended lane drops the result, and its ticket with it.
    (void)lane->push(std::move(delivery));
}

}  // namespace implementation
}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
