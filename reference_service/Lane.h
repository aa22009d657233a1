#pragma once

// How results reach the clients: each client has a Lane, a queue of its results in the order
// in which its transfers finished, and a fixed pool of delivery threads serves the lanes that
// have results in turn, one result per turn. Only one thread delivers a lane's results at a
// time, so each client gets its results one after another and in order.
//
// A client whose callback does not return within the pool's call bound (slow, blocked, stopped)
// is dropped as dead: the pool reports it to the service and a fresh thread takes the place of
// the one held in the call, which ends whenever the call returns. At most as many threads as
// the pool has may be held so; while that many are, the pool works with the rest. So the
// threads of the pool number at most 2 x its size, plus one that watches the bound, whatever
// the number of clients.
//
// A lane's queue is bounded by its client's share (see Ticket): a result is queued only for a
// transfer that held a ticket of the client's share, and the ticket is given back only when the
// result has been delivered or dropped.

#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_2 {
namespace implementation {

class DeliveryPool;

// What one client has accepted and not yet been told of: transfers queued or running, and
// results on their way.
struct Share {
    std::atomic<size_t> used{0};
};

// One accepted transfer, from its acceptance until its result has been delivered or dropped;
// the transfer holds a place in its client's share and in the pool's count of pending work for
// that long. Move-only; the places are given back when it is destroyed or released.
class Ticket {
  public:
    Ticket() = default;
    Ticket(std::shared_ptr<DeliveryPool> pool, std::shared_ptr<Share> share);
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }

    void release();

  private:
    std::shared_ptr<DeliveryPool> mPool;
    std::shared_ptr<Share> mShare;
};

// One result on its way to a client.
struct Delivery {
    int32_t code = 0;
    std::string destinationText;
    uint64_t written = 0;
    std::string message;
    uint32_t transactionId = 0;
    Ticket ticket;
};

class Lane : public std::enable_shared_from_this<Lane> {
  public:
    Lane(uint64_t client, ::android::sp<V1_2::IKivsyshalCallback> callback,
         std::shared_ptr<DeliveryPool> pool);

    uint64_t client() const { return mClient; }

    // Results queued from here on go to `callback`; returns the one they went to until now.
    ::android::sp<V1_2::IKivsyshalCallback> replaceCallback(
            const ::android::sp<V1_2::IKivsyshalCallback>& callback);
    ::android::sp<V1_2::IKivsyshalCallback> callback();

    // Queues a result for the pool; false when the lane has ended (the result is then dropped
    // with its ticket).
    bool push(Delivery delivery);
    // Ends the lane: its queued results are dropped, and no thread delivers on it after the
    // delivery it may be making.
    void end();

  private:
    friend class DeliveryPool;

    const uint64_t mClient;
    const std::shared_ptr<DeliveryPool> mPool;

    std::mutex mLock;
    std::deque<Delivery> mQueue;
    ::android::sp<V1_2::IKivsyshalCallback> mCallback;
    bool mEnded = false;
    // In the pool's turns, or being delivered by one of its threads.
    bool mScheduled = false;
};

class DeliveryPool : public std::enable_shared_from_this<DeliveryPool> {
  public:
    // Told, on a thread of the pool and with no lock held, of a lane whose delivery failed
    // (`failed` the callback that failed) or did not return within the bound (`failed` null:
    // the client is not answering at all).
    using OnDead = std::function<void(const std::shared_ptr<Lane>& lane,
                                      const ::android::sp<V1_2::IKivsyshalCallback>& failed,
                                      const std::string& why)>;

    // `threads` at least 1; `callBound` the time a callback is given to return.
    DeliveryPool(unsigned threads, std::chrono::milliseconds callBound);
    ~DeliveryPool();

    // Starts the threads; false when not all could be started (those that did are stopped).
    bool start(OnDead onDead);
    // Stops the pool: queued turns are dropped, the threads end after the delivery they may be
    // making. Waits for them, except those inside a call of a remote callback, which may never
    // return (they end by themselves when it does). Idempotent.
    void stop();

    // Counts of pending work: a ticket taken, and given back.
    void accept() { mPending.fetch_add(1); }
    void settle();
    // Waits until nothing is pending; false when that did not happen within `timeout`.
    bool waitIdle(std::chrono::milliseconds timeout);

    // The pool's threads that run now (for the log and the tests).
    size_t threads() const { return mThreads.load(); }

  private:
    friend class Lane;

    struct Slot;

    // Puts `lane` at the end of the turns.
    void schedule(std::shared_ptr<Lane> lane);
    // Starts one delivery thread; false when it could not be started.
    bool startThread();
    void deliveryLoop(const std::shared_ptr<Slot>& slot);
    void watchLoop();
    // Makes one delivery of `lane`, the slot marked as in a call meanwhile; false when the
    // callback failed.
    bool deliver(const std::shared_ptr<Slot>& slot, const std::shared_ptr<Lane>& lane,
                 Delivery delivery, const ::android::sp<V1_2::IKivsyshalCallback>& callback,
                 std::string* failure);

    const unsigned mSize;
    const std::chrono::milliseconds mCallBound;
    OnDead mOnDead;

    std::atomic<size_t> mPending{0};
    std::atomic<size_t> mThreads{0};

    mutable std::mutex mLock;
    // Signalled when turns are added (one thread), and when a thread ends, a remote call
    // returns during stop() or the pool stops (all).
    std::condition_variable mChanged;
    // Wakes the watch when the pool stops.
    std::condition_variable mWatch;
    // Signalled when nothing is pending any more.
    std::condition_variable mIdle;
    std::deque<std::shared_ptr<Lane>> mTurns;
    // One per running delivery thread.
    std::vector<std::shared_ptr<Slot>> mSlots;
    // Threads that were given up on in a call and have not returned yet.
    unsigned mAbandoned = 0;
    // Threads inside a call of a remote callback.
    unsigned mRemoteCalls = 0;
    bool mStopping = false;
};

}  // namespace implementation
}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
