#pragma once

// ReferenceKivsyshal: the reference IKivsyshal service of the host. It copies files and writes
// uploads inside one root directory, on worker threads of its own, and reports every outcome
// through the callback that the last initialize registered.
//
// Meaning of the records' fields for this service (fields not named are ignored):
//
//   initialize (YurnFileAgentInit, callback)
//       The callback is stored for the calling client; a null callback withdraws that client's
//       registration, and its results that are reported later are dropped. initValue and
//       initText are only logged. Answers 0. Each client process (each calling pid of the
//       platform) has a registration of its own, and the results of its requests go to its own
//       callback; calls made inside this process share one. The service links to the death of a
//       client's callback. When that client's process ends, a delivery to its callback fails
//       or does not return within Options::deliveryBound, the client is dropped (the death or
//       failure of a callback that the client has replaced meanwhile drops nothing; one that is
//       dead already when it is registered drops the client at once): its registration ends,
//       its undelivered results are
//       discarded and its queued and running transfers are stopped as a cancel stops them
//       (partial destinations removed), but without a result.
//
//   start download (YurnFileAgentRequest)
//       text1  source: a path relative to the root, or a file:// address (file:///abs/path or
//              file://localhost/abs/path, not percent-decoded) of a file inside the root.
//       text2  destination: a path relative to the root. Its directories must exist; the file
//              itself must not (it is created, never overwritten).
//       transactionId  names the download for cancel and in its result (each client names its
//              own downloads: two clients may use the same number).
//       Answers 0 when the download is queued; KIVSYSHAL_REF_BAD_REQUEST for an empty text or
//       one longer than PATH_MAX, KIVSYSHAL_REF_FORBIDDEN for a path refused by its spelling,
//       KIVSYSHAL_REF_CONFLICT while a download with this transactionId is queued or running,
//       KIVSYSHAL_REF_UNAVAILABLE after shutdown() or while the calling client has its full
//       share (Options::clientShare) of transfers accepted and not yet reported: queued,
//       running, or with their result on the way. Other clients are not affected by it.
//       The destination is written under a temporary name (".kivsyshal-partial." and a random
//       suffix, in the destination's directory), flushed to the disk with fsync() and renamed
//       to its name only once complete, never over an existing file: a service stopped at any
//       point, even by SIGKILL, leaves no incomplete file under a destination's name, and
//       removes the partial files of an earlier run when it starts. Names beginning with
//       ".kivsyshal-partial." are refused as KIVSYSHAL_REF_FORBIDDEN.
//
//   cancel download (YurnFileAgentRequest)
//       transactionId  the download to stop. Answers 0 when it was queued or running: it stops
//       before its next chunk, removes the partial destination it created and reports
//       KIVSYSHAL_REF_CANCELLED. Answers KIVSYSHAL_REF_NOT_FOUND when no such download is
//       queued or running (a finished download can no longer be cancelled).
//
//   upload (YurnFileAgentUpload)
//       text1  destination: a path relative to the root, created as for a download.
//       data   the bytes to write; dataLen must equal their count.
//       Answers 0 when queued; otherwise as a download start (BAD_REQUEST also for dataLen not
//       matching the bytes). Uploads cannot be cancelled.
//
//   result (YurnFileAgentResults_V1_1, through fagentCb_V1_1, one per accepted request, with
//   no lock of the service held). A fixed pool of delivery threads (Options::deliveryThreads)
//   serves the clients that have results in turn, one result per turn; a client's results
//   come one after another, in the order in which its transfers finished. A callback that has
//   not returned within Options::deliveryBound (slow, blocked, stopped) has its client dropped
//   as dead, as if the delivery had failed, and a fresh thread takes the place of the held one
//   (at most deliveryThreads of them at once): such a client delays only its own results. A
//   client's undelivered results are bounded by its share: one whose share is full of them gets
//   503 for its own new transfers until they are delivered.
//       errorCode      0 or one of the KIVSYSHAL_REF_* codes of reference_service.h
//       text1          the destination path as the client sent it
//       number1        bytes written to the destination (before it stopped, for a failed or
//                      cancelled transfer, whose partial file is removed nonetheless)
//       text2          a short human-readable message
//       data, dataLen  always empty, 0
//       transactionId  the download's; 0 for uploads, whose results the client matches by
//                      text1
//       httpResp       the status line matching errorCode, e.g. "HTTP/1.1 200 OK",
//                      "HTTP/1.1 404 Not Found", "HTTP/1.1 499 Client Closed Request"
//
// Confinement: every path is opened one component at a time, from a descriptor of the root,
// with O_NOFOLLOW, so no symbolic link is followed anywhere below the root; "..", "." and empty
// components and absolute paths (other than a file:// address inside the root) are refused
// before anything is opened. Destinations are created with O_CREAT | O_EXCL. A partial
// destination is removed only while its name still refers to the file the service created.
//
// Threads: every operation may be called from any thread. Transfers run on workerCount worker
// threads, taking the clients' queued transfers in turn, one per turn; results are delivered by
// the delivery pool (see Lane.h): at most workerCount + 2 x deliveryThreads + 1 threads,
// whatever the number of clients. A worker never waits for a client.

#include <kivsyshal_reference/answer_codes.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_2 {
namespace implementation {

class RootDirectory;
class Lane;
class DeliveryPool;

class ReferenceKivsyshal : public IKivsyshal {
  public:
    struct Options {
        // Bytes copied per chunk; cancellation and shutdown take effect between chunks.
        size_t chunkSize = 16 * 1024;
        // Pause between chunks, so that a demo's cancel finds its download still running.
        std::chrono::milliseconds chunkDelay{2};
        // Transfers that run at the same time.
        unsigned workerCount = 2;
        // Transfers of one client accepted and not yet reported (queued, running, or with the
        // result on its way) beyond which its requests are answered KIVSYSHAL_REF_UNAVAILABLE.
        size_t clientShare = 64;
        // Threads that deliver results, and the time a callback is given to return before its
        // client is dropped as dead.
        unsigned deliveryThreads = 4;
        std::chrono::milliseconds deliveryBound{10000};
        // Names the client that the current call comes from; by default its connection on the
        // host (a process that reuses a dead client's pid is a client of its own), its calling
        // pid on a device. A test that plays several clients in one process
        // names them itself.
        std::function<uint64_t()> callingClient;
        // Called on the worker thread after each chunk with the transfer's transactionId (0 for
        // uploads) and the bytes written so far; no lock of the service is held.
        std::function<void(uint32_t transactionId, uint64_t bytesWritten)> onProgress;
    };

    // Serves `rootDir`, an existing directory, opened once here; isReady() tells whether that
    // worked. The workers start at once.
    explicit ReferenceKivsyshal(const std::string& rootDir);
    ReferenceKivsyshal(const std::string& rootDir, Options options);
    // Runs shutdown().
    ~ReferenceKivsyshal() override;

    // Whether the root is open and shutdown() has not run.
    bool isReady() const;
    // Stops queued and running transfers (their partial destinations are removed, their results
    // not reported), joins the workers, drops the callbacks with their undelivered results and
    // waits for the deliveries under way, except those into another process, which may never
    // answer. Later requests are answered KIVSYSHAL_REF_UNAVAILABLE. Idempotent; not to be
    // called from inside a result callback.
    void shutdown();
    // Waits until no transfer is queued or running and every result has been delivered; false
    // when that did not happen within `timeout`.
    bool waitIdle(std::chrono::milliseconds timeout);
    // The delivery threads that run now.
    size_t deliveryThreads() const;

    ::android::hardware::Return<int32_t> kivfagent_upload_request_sys_hal(
            const V1_0::YurnFileAgentUpload& upload) override;
    ::android::hardware::Return<int32_t> kivfagent_initialize_sys_hal(
            const V1_0::YurnFileAgentInit& init,
            const ::android::sp<V1_2::IKivsyshalCallback>& callback) override;
    ::android::hardware::Return<int32_t> kivfagent_start_download_sys_hal(
            const V1_0::YurnFileAgentRequest& request) override;
    ::android::hardware::Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const V1_0::YurnFileAgentRequest& request) override;

  private:
    struct Job;
    struct Outcome;
    struct Settled;
    struct IdleWorker;
    struct Client;
    class ClientDeath;

    // Ends the deliveries of `client` and stops its transfers without results; with `lane`
    // set, only while that lane is still the client's (a delivery on it failed, else only that
    // lane ends); with `died` set, only while that is still the client's callback (that
    // callback's process ended, or a delivery to it failed).
    void dropClient(uint64_t client, const std::shared_ptr<Lane>& lane,
                    const ::android::hidl::base::V1_0::IBase* died = nullptr);
    // Forgets `client` when it is not registered and has nothing under way; with mLock held.
    void forgetIfIdle(std::map<uint64_t, Client>::iterator client);

    int32_t enqueue(const std::shared_ptr<Job>& job);
    // The next job, from the client whose turn it is; with mLock held.
    std::shared_ptr<Job> takeNext();
    void workerLoop();
    Outcome runDownload(Job& job);
    Outcome runUpload(Job& job);
    // Writes `size` bytes in chunks, pacing and watching for cancellation between them;
    // `written` counts the transfer's bytes so far.
    Outcome writeChunks(Job& job, int fd, const uint8_t* bytes, size_t size, uint64_t* written);
    // Pauses after a chunk; false when the job is to stop.
    bool pace(const Job& job);
    // The end of a job that a worker ran: first its bookkeeping, with mLock held; then, without
    // the lock, its partial destination removed and its result handed to the client's lane.
    Settled settle(Job& job);
    void report(Job& job, Outcome outcome, Settled settled);

    const Options mOptions;
    const std::unique_ptr<RootDirectory> mRoot;
    // Shared with its threads, which may outlive this object.
    const std::shared_ptr<DeliveryPool> mPool;

    // Serialises shutdown() calls, so that each returns only after the workers are joined.
    std::mutex mShutdownLock;

    // Guards everything below. Never held while calling the client's callback or onProgress.
    mutable std::mutex mLock;
    // The workers waiting for a job, the one that went idle last at the back. An enqueue takes
    // one off and wakes it; shutdown() wakes them all.
    std::vector<IdleWorker*> mIdle;
    // Signalled when a job is cancelled and when the service stops, for the pacing workers.
    std::condition_variable mStopped;
    // The clients known to the service (registered, or with transfers under way), by the
    // calling process's pid (this process's own for calls made inside it).
    std::map<uint64_t, Client> mClients;
    // The clients with queued jobs, the one whose turn is next first.
    std::deque<uint64_t> mTurns;
    // Jobs that a worker runs.
    std::vector<std::shared_ptr<Job>> mRunning;
    // Downloads queued or running, by client and transactionId.
    std::map<std::pair<uint64_t, uint32_t>, std::shared_ptr<Job>> mDownloads;
    // Told when the process of a client whose callback is remote ends.
    ::android::sp<::android::hardware::hidl_death_recipient> mClientDeath;
    bool mStopping = false;
    // mStopping, for the workers between chunks.
    std::atomic<bool> mHalting{false};
    // Started last in the constructor, once every other member is ready.
    std::vector<std::thread> mWorkers;
};

}  // namespace implementation
}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
