#define LOG_TAG "kivsyshal_ref"

#include "Lane.h"

#include <kivsyshal_reference/answer_codes.h>
#include <log/log.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_2 {
namespace implementation {

using ::android::sp;
using ::android::hardware::Return;

namespace {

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

}  // namespace

// A delivery thread: the lane it is delivering to, while it is inside the callback.
struct DeliveryPool::Slot {
    std::shared_ptr<Lane> lane;
    bool inCall = false;
    std::chrono::steady_clock::time_point since;
    // Given up on by the watch: the client was dropped and another thread took this one's place.
    bool abandoned = false;
};

Ticket::Ticket(std::shared_ptr<DeliveryPool> pool, std::shared_ptr<Share> share)
    : mPool(std::move(pool)), mShare(std::move(share)) {
    if (mShare != nullptr) mShare->used.fetch_add(1);
    if (mPool != nullptr) mPool->accept();
}

Ticket& Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        mPool = std::move(other.mPool);
        mShare = std::move(other.mShare);
    }
    return *this;
}

void Ticket::release() {
    if (mShare != nullptr) {
        mShare->used.fetch_sub(1);
        mShare.reset();
    }
    if (mPool != nullptr) {
        mPool->settle();
        mPool.reset();
    }
}

Lane::Lane(uint64_t client, sp<V1_2::IKivsyshalCallback> callback,
           std::shared_ptr<DeliveryPool> pool)
    : mClient(client), mPool(std::move(pool)), mCallback(std::move(callback)) {}

sp<V1_2::IKivsyshalCallback> Lane::replaceCallback(const sp<V1_2::IKivsyshalCallback>& callback) {
    std::lock_guard<std::mutex> guard(mLock);
    sp<V1_2::IKivsyshalCallback> previous = std::move(mCallback);
    mCallback = callback;
    return previous;
}

sp<V1_2::IKivsyshalCallback> Lane::callback() {
    std::lock_guard<std::mutex> guard(mLock);
    return mCallback;
}

bool Lane::push(Delivery delivery) {
    bool schedule = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mEnded) return false;
        mQueue.push_back(std::move(delivery));
        if (!mScheduled) {
            mScheduled = true;
            schedule = true;
        }
    }
    if (schedule) mPool->schedule(shared_from_this());
    return true;
}

void Lane::end() {
    std::deque<Delivery> dropped;           // their tickets given back after the lock
    sp<V1_2::IKivsyshalCallback> callback;  // released after the lock
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEnded = true;
        dropped.swap(mQueue);
        callback = std::move(mCallback);
    }
}

DeliveryPool::DeliveryPool(unsigned threads, std::chrono::milliseconds callBound)
    : mSize(std::max(threads, 1u)), mCallBound(std::max(callBound, std::chrono::milliseconds(1))) {}

DeliveryPool::~DeliveryPool() = default;

bool DeliveryPool::start(OnDead onDead) {
    mOnDead = std::move(onDead);
    bool started = true;
    for (unsigned i = 0; started && i < mSize; ++i) started = startThread();
    if (started) {
        mThreads.fetch_add(1);
        try {
            std::shared_ptr<DeliveryPool> self = shared_from_this();
            std::thread([self] { self->watchLoop(); }).detach();
        } catch (const std::system_error&) {
            mThreads.fetch_sub(1);
            started = false;
        }
    }
    if (!started) stop();
    return started;
}

bool DeliveryPool::startThread() {
    auto slot = std::make_shared<Slot>();
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mStopping) return false;
        mSlots.push_back(slot);
        mThreads.fetch_add(1);
    }
    try {
        std::shared_ptr<DeliveryPool> self = shared_from_this();
        std::thread([self, slot] { self->deliveryLoop(slot); }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(mLock);
        mSlots.erase(std::find(mSlots.begin(), mSlots.end(), slot));
        mThreads.fetch_sub(1);
        mChanged.notify_all();
        return false;
    }
}

void DeliveryPool::stop() {
    std::deque<std::shared_ptr<Lane>> dropped;  // released after the lock
    std::unique_lock<std::mutex> lock(mLock);
    mStopping = true;
    dropped.swap(mTurns);
    mPending.store(0);
    mChanged.notify_all();
    mWatch.notify_all();
    mIdle.notify_all();
    // A call into another process may never return; it is not waited for.
    mChanged.wait(lock, [this] { return mThreads.load() == mRemoteCalls; });
}

void DeliveryPool::settle() {
    size_t before = mPending.load();
    size_t after;
    do {
        after = before - std::min<size_t>(before, 1);
    } while (!mPending.compare_exchange_weak(before, after));
    if (after == 0) {
        std::lock_guard<std::mutex> guard(mLock);
        mIdle.notify_all();
    }
}

bool DeliveryPool::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    return mIdle.wait_for(lock, timeout, [this] { return mPending.load() == 0; });
}

void DeliveryPool::schedule(std::shared_ptr<Lane> lane) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping) return;
    mTurns.push_back(std::move(lane));
    mChanged.notify_one();
}

void DeliveryPool::deliveryLoop(const std::shared_ptr<Slot>& slot) {
    for (;;) {
        std::shared_ptr<Lane> lane;
        {
            std::unique_lock<std::mutex> lock(mLock);
            mChanged.wait(lock, [this] { return mStopping || !mTurns.empty(); });
            if (mStopping) break;
            lane = std::move(mTurns.front());
            mTurns.pop_front();
        }
        Delivery delivery;
        sp<V1_2::IKivsyshalCallback> callback;
        {
            std::lock_guard<std::mutex> guard(lane->mLock);
            if (lane->mEnded || lane->mQueue.empty()) {
                lane->mScheduled = false;
                continue;
            }
            delivery = std::move(lane->mQueue.front());
            lane->mQueue.pop_front();
            callback = lane->mCallback;
        }
        const uint32_t transactionId = delivery.transactionId;
        std::string failure;
        const bool delivered = deliver(slot, lane, std::move(delivery), callback, &failure);
        bool abandoned = false;
        bool stays = true;
        {
            std::lock_guard<std::mutex> guard(mLock);
            slot->inCall = false;
            slot->lane.reset();
            if (slot->abandoned) {
                abandoned = true;
                --mAbandoned;
                // Back in the pool if a place is free, else this thread ends.
                if (!mStopping && mSlots.size() < mSize) {
                    slot->abandoned = false;
                    mSlots.push_back(slot);
                } else {
                    stays = false;
                }
            }
        }
        if (!delivered) {
            ALOGW("result of transfer %u not delivered to client %llu: %s", transactionId,
                  static_cast<unsigned long long>(lane->client()), failure.c_str());
            // A client already dropped by the watch is not dropped again. The service ends the
            // lane, unless the callback that failed is one the client has replaced.
            if (!abandoned) mOnDead(lane, callback, failure);
        }
        bool again = false;
        {
            std::lock_guard<std::mutex> guard(lane->mLock);
            again = !lane->mEnded && !lane->mQueue.empty();
            if (!again) lane->mScheduled = false;
        }
        // One result per turn: the lane goes to the end of the turns.
        if (again) schedule(lane);
        callback.clear();
        if (!stays) break;
    }
    std::lock_guard<std::mutex> guard(mLock);
    auto found = std::find(mSlots.begin(), mSlots.end(), slot);
    if (found != mSlots.end()) mSlots.erase(found);
    mThreads.fetch_sub(1);
    mChanged.notify_all();
}

bool DeliveryPool::deliver(const std::shared_ptr<Slot>& slot, const std::shared_ptr<Lane>& lane,
                           Delivery delivery, const sp<V1_2::IKivsyshalCallback>& callback,
                           std::string* failure) {
    const bool remote = callback->isRemote();
    {
        std::lock_guard<std::mutex> guard(mLock);
        slot->lane = lane;
        slot->inCall = true;
        slot->since = std::chrono::steady_clock::now();
        if (remote) ++mRemoteCalls;
    }
    bool ok = true;
    {
        // Zeroed before its members are constructed, so that no stale byte of a gap travels.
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
            ok = false;
            *failure = delivered.description();
        }
        record->~YurnFileAgentResults_V1_1();
    }
    if (remote) {
        std::lock_guard<std::mutex> guard(mLock);
        --mRemoteCalls;
        if (mStopping) mChanged.notify_all();
    }
    // The ticket of the delivery is given back here, once the callback has returned.
    return ok;
}

void DeliveryPool::watchLoop() {
    std::unique_lock<std::mutex> lock(mLock);
    while (!mStopping) {
        const auto now = std::chrono::steady_clock::now();
        auto next = now + mCallBound;
        std::vector<std::shared_ptr<Lane>> dead;
        unsigned replacements = 0;
        for (auto it = mSlots.begin(); it != mSlots.end();) {
            const std::shared_ptr<Slot>& slot = *it;
            if (!slot->inCall) {
                ++it;
                continue;
            }
            const auto deadline = slot->since + mCallBound;
            if (deadline > now) {
                next = std::min(next, deadline);
                ++it;
                continue;
            }
            slot->abandoned = true;
            dead.push_back(slot->lane);
            ++mAbandoned;
            if (mAbandoned <= mSize) ++replacements;
            it = mSlots.erase(it);
        }
        if (dead.empty()) {
            mWatch.wait_until(lock, next);
            continue;
        }
        lock.unlock();
        for (unsigned i = 0; i < replacements; ++i) {
            if (!startThread()) ALOGE("no thread to take the place of a held delivery");
        }
        const std::string why =
                "callback did not return within " + std::to_string(mCallBound.count()) + " ms";
        for (const std::shared_ptr<Lane>& lane : dead) {
            ALOGW("client %llu: %s", static_cast<unsigned long long>(lane->client()), why.c_str());
            mOnDead(lane, nullptr, why);
        }
        dead.clear();
        lock.lock();
    }
    mThreads.fetch_sub(1);
    mChanged.notify_all();
}

}  // namespace implementation
}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
