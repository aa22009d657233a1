// One connection to another process: calls and replies, one-way calls, object tables, death.

#define LOG_TAG "HidlTransport"

#include "RpcConnection.h"

#include <errno.h>
#include <hidl/HostTransportTesting.h>
#include <log/log.h>
#include <malloc.h>
#include <pthread.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "CallingContext.h"
#include "SocketAddress.h"

namespace android {
namespace hardware {
namespace host {

using ::android::hidl::base::V1_0::IBase;

namespace details {

namespace {

// Ids start at 1 because a callingClientId() of 0 means that the thread serves no remote call.
std::atomic<uint64_t> gNextConnectionId{1};
std::atomic<pid_t> gSelfPid{0};

// Also runs in each forked child, where the cached pid would otherwise still be the parent's.
void refreshSelfPid() { gSelfPid.store(getpid(), std::memory_order_relaxed); }

// Once connections that ended have freed this much since the last time, the allocator's free
// memory is given back to the system.
constexpr size_t kTrimAfter = 1024 * 1024;
std::atomic<size_t> gFreedSinceTrim{0};

// What every connection of the process holds for its peer, together.
std::atomic<size_t> gHeldTotal{0};

}  // namespace

// The first call stores the pid and registers the fork handler, once per process; later calls only
// load the atomic. The constructor calls it, so the handler is in place before any connection can
// be carried over a fork.
pid_t selfPid() {
    static const bool registered = [] {
        refreshSelfPid();
        pthread_atfork(nullptr, nullptr, refreshSelfPid);
        return true;
    }();
    (void)registered;
    return gSelfPid.load(std::memory_order_relaxed);
}

// Takes over `fd` and notes the process that made the connection, which call() and callOneway()
// use to refuse a forked child. Nothing is read until start() has registered the socket with the
// pool. A client that serves no root passes null for `root` and `rootInfo`.
RpcConnection::RpcConnection(int fd, const ucred& peer, sp<IBase> root,
                             const InterfaceInfo* rootInfo)
    : mFd(fd),
      mPeer(peer),
      mOwner(selfPid()),
      mId(gNextConnectionId.fetch_add(1)),
      mRoot(std::move(root)),
      mRootInfo(rootInfo) {}

// die() has closed the socket if mClosed is set; a second close could hit an unrelated file that
// has been given the same number since.
RpcConnection::~RpcConnection() {
    if (!mClosed) close(mFd);
}

// The caller must already hold the connection in an sp, since the pool is given a strong
// reference. mLock stays held over watch(): an event that fires at once waits in onReady() until
// mKey and mArmed are set.
bool RpcConnection::start() {
    RpcThreadpool& pool = RpcThreadpool::get();
    std::unique_lock<std::mutex> lock(mLock);
    const uint32_t events = armEventsLocked();
    mKey = pool.watch(mFd, events, sp<RefBase>(this), this);
    if (mKey == 0) return false;
    mArmed = events;
    return true;
}

bool RpcConnection::dead() {
    std::lock_guard<std::mutex> guard(mLock);
    return mDead;
}

// Only shuts the socket down. Whoever reads then meets its end and runs die(), which does the
// closing and the cleanup. The send lock keeps die() from closing the descriptor between the check
// and the shutdown.
void RpcConnection::hangUp() {
    std::lock_guard<std::mutex> guard(mSendLock);
    if (!mClosed) shutdown(mFd, SHUT_RDWR);
}

// Each deadline set in readOne() has its message number in mDeadlines. All have the same length,
// so they expire in the order of the queue and the front is the one that is due.
void RpcConnection::onDeadline() {
    uint64_t number;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mDeadlines.empty()) return;
        number = mDeadlines.front();
        mDeadlines.pop_front();
    }
    // If message 7 was partial and then came whole, mPartial is 0 or a later number by now, so the
    // deadline for 7 does nothing.
    if (mPartial.load() != number) return;  // that message came whole in time
    ALOGE("connection %llu: pid %d left a message unfinished for %d s; closing",
          static_cast<unsigned long long>(mId), static_cast<int>(mPeer.pid), kMessageBoundSeconds);
    hangUp();
}

// ---- sending ----

namespace {
// Called by send() while it holds mSendLock, so a hook that sends on the same connection would
// deadlock.
std::atomic<void (*)()> gSendLockedHook{nullptr};
}  // namespace

}  // namespace details

void onSendLocked(void (*hook)()) {
    details::gSendLockedHook.store(hook, std::memory_order_release);
}

namespace details {

// OK means written or queued, not received. Must not be called with mLock held: the queued case
// takes it, and the order of the locks is mLock first, then mSendLock.
status_t RpcConnection::send(uint32_t callId, uint32_t handle, int32_t code, uint32_t flags,
                             const uint8_t* payload, size_t size) {
    const WireHeader header{callId, handle, code, flags, static_cast<uint32_t>(size), 0};
    {
        std::lock_guard<std::mutex> guard(mSendLock);
        if (void (*hook)() = gSendLockedHook.load(std::memory_order_acquire)) hook();
        if (mClosed) return DEAD_OBJECT;
        // Taken before the send, which may itself put the message in the queue. Only the sender
        // that turns an empty queue into a filled one has to ask for EPOLLOUT.
        const bool wasEmpty = mOutgoing.empty();
        const OutgoingQueue::Sent sent = mOutgoing.send(mFd, header, payload, size);
        noteOutgoingHeldLocked();
        if (sent == OutgoingQueue::Sent::kFailed) return DEAD_OBJECT;
        if (sent == OutgoingQueue::Sent::kAll || !wasEmpty) return OK;
        // Whoever queued first asks for a flush.
    }
    // The pool flushes the queue once the socket drains.
    std::lock_guard<std::mutex> guard(mLock);
    // The queue is looked at again here, after the send lock was let go: if it has been flushed
    // meanwhile, no EPOLLOUT is asked for.
    rearmLocked();
    return OK;
}

// ---- the read role ----

void RpcConnection::noteOutgoingHeldLocked() {
    // Needs mSendLock, which guards the queue. The result is kept in an atomic so that
    // overLimitsLocked() can read it under mLock alone.
    const size_t now = mOutgoing.held();
    const size_t before = mOutgoingHeld.exchange(now, std::memory_order_relaxed);
    // With 100 bytes before and 40 now, the difference wraps to 2^64 - 60, and adding that lowers
    // the total by 60.
    gHeldTotal.fetch_add(now - before, std::memory_order_relaxed);  // modulo 2^64: a decrease too
}

// `bytes` is the payload's capacity, not its size, plus the IncomingCall itself: what the memory
// really costs. dropQueuedLocked() must be given the same measure, which moving the call leaves
// unchanged.
void RpcConnection::addQueuedLocked(size_t bytes) {
    mQueuedBytes += bytes;
    gHeldTotal.fetch_add(bytes, std::memory_order_relaxed);
}

void RpcConnection::dropQueuedLocked(size_t bytes) {
    mQueuedBytes -= bytes;
    gHeldTotal.fetch_sub(bytes, std::memory_order_relaxed);
}

// Asked before a message is read, not while it comes in, so the last one accepted may carry the
// sum past a bound. Incoming calls that wait and replies that the peer has not taken count
// together.
bool RpcConnection::overLimitsLocked() const {
    const size_t held = mQueuedBytes + mOutgoingHeld.load(std::memory_order_relaxed);
    // Past the process's bound, only peers for which nothing is held are read: those that take
    // their replies go on, those that do not wait.
    return mQueuedCalls >= kMaxQueuedCalls || mOnewayQueue.size() >= kMaxQueuedOneway ||
           held >= kMaxHeldBytes ||
           (held > 0 && gHeldTotal.load(std::memory_order_relaxed) >= kMaxHeldTotalBytes);
}

// The caller holds mLock; mSendLock is taken inside it to look at the queue. Every other place
// that needs both must take them in this order.
uint32_t RpcConnection::armEventsLocked() {
    std::lock_guard<std::mutex> guard(mSendLock);
    uint32_t events = 0;
    // While a caller reads for its reply, the pool only flushes; else it reads too, unless the
    // peer is over its limits.
    if (!mReading && !overLimitsLocked()) events |= EPOLLIN;
    if (!mOutgoing.empty()) events |= EPOLLOUT;
    return events;
}

// One waiter is enough: it takes the read role, delivers the others' replies too, and wakes the
// next when it gives the role up. Callers that have not set `waiting` yet check mReading
// themselves before they sleep.
void RpcConnection::wakeWaiterLocked() {
    for (auto& entry : mPending) {
        if (entry.second->waiting && !entry.second->finished) {
            entry.second->done.notify_one();
            break;
        }
    }
}

// mReading has to be cleared first, or rearmLocked() would leave EPOLLIN out and the pool would
// not read. The pool and a woken caller may then both want the role; the one that gets mLock first
// has it.
void RpcConnection::releaseReadRoleLocked() {
    mReading = false;
    rearmLocked();
    wakeWaiterLocked();
}

// Does nothing before start() or after die(), when there is no watch to change. mArmed remembers
// the last request, which saves a call to the pool when nothing has changed.
void RpcConnection::rearmLocked() {
    if (mDead || mKey == 0) return;
    const uint32_t events = armEventsLocked();
    if (events == mArmed) return;  // armed so already, and not fired since
    RpcThreadpool::get().arm(mFd, mKey, events);
    mArmed = events;
}

bool RpcConnection::onReady(uint32_t events, IncomingCall* call) {
    std::unique_lock<std::mutex> lock(mLock);
    // The watch is spent once it fires. kFired makes the next rearmLocked() see a difference and
    // arm it again, even for the same events.
    mArmed = kFired;
    if (mDead) return false;
    if (events & EPOLLOUT) {
        std::lock_guard<std::mutex> guard(mSendLock);
        // Flushed before the limits are looked at: what the peer has just taken may bring it below
        // them, and then it can be read in this same round.
        mOutgoing.flush(mFd);  // a failed socket shows as its end to the reader
        noteOutgoingHeldLocked();
    }
    if (mReading || overLimitsLocked()) {
        // A caller reads, or the peer must first take what waits for it: the pool watches for
        // the queue only.
        rearmLocked();
        return false;
    }
    // From here until releaseReadRoleLocked() this thread alone reads the socket. mLock is let go
    // because readOne() takes it itself.
    mReading = true;
    lock.unlock();
    bool gotCall = false;
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        // Goes on through replies, releases and queued one-way calls until there is a call to
        // serve, nothing left to read, the connection ends, or the peer reaches a limit.
        for (;;) {
            const ReadResult result = readOne(call, nullptr, /*block=*/false);
            if (result == ReadResult::kHandled) {
                std::lock_guard<std::mutex> guard(mLock);
                if (overLimitsLocked()) break;
                continue;
            }
            gotCall = result == ReadResult::kCall;
            break;
        }
    }
    lock.lock();
    // Given up before the call is served, so that other threads can read the connection while this
    // one is busy with it.
    releaseReadRoleLocked();
    return gotCall;
}

// The caller must hold the read role and not mLock. `mine` is the call whose reply the caller
// waits for, null for the pool. `call` is filled only when the result is kCall.
RpcConnection::ReadResult RpcConnection::readOne(IncomingCall* call, const Pending* mine,
                                                 bool block) {
    WireHeader header{};
    std::vector<uint8_t> payload;
    ucred sender{};
    for (;;) {
        const FrameReader::Result result = mReader.read(mFd, block, &header, &payload, &sender);
        if (result == FrameReader::Result::kMessage) break;
        if (result == FrameReader::Result::kPartial) {
            const uint64_t number = mReader.messageNumber();
            // The exchange tells the first part of a message from later ones: a second kPartial
            // for message 7 finds 7 there already and sets no second deadline, so a slow sender
            // cannot extend its time.
            if (mPartial.exchange(number) != number) {
                // The first record of a message that did not come whole: it has a bound.
                std::lock_guard<std::mutex> guard(mLock);
                if (mKey != 0 && !mDead) {
                    // Pushed under mLock before the deadline is set, so that onDeadline(), which
                    // takes the same lock, finds the number.
                    mDeadlines.push_back(number);
                    RpcThreadpool::get().setDeadline(
                            mKey, std::chrono::steady_clock::now() +
                                          std::chrono::seconds(kMessageBoundSeconds));
                }
            }
            continue;
        }
        if (result == FrameReader::Result::kNone) return ReadResult::kNothing;
        if (result == FrameReader::Result::kBadFraming) {
            ALOGE("connection %llu: %s; closing", static_cast<unsigned long long>(mId),
                  mReader.error().c_str());
        }
        // Bad framing ends the connection just as a closed socket does: after it, there is no
        // telling where the next message begins.
        die();
        return ReadResult::kEnded;
    }
    // The message is whole, so a deadline still running for it no longer matches.
    mPartial.store(0);
    // The kernel gives a message's real uid; the peer credentials taken at connect its euid.
    if (sender.pid != mPeer.pid || !mayTalkTo(sender)) {
        refuseForeign(header, sender);
        // Handled rather than ended: a child that inherited the peer's socket must not cost the
        // peer its connection.
        return ReadResult::kHandled;
    }
    switch (header.flags) {
        case kWireReply:
            // The Pending is compared by address only, since another caller's may be gone once the
            // lock is released. The null test matters for the pool: a reply to an unknown call
            // gives null, which would otherwise equal the pool's null `mine`.
            return deliverReply(header, &payload) == mine && mine != nullptr ? ReadResult::kMine
                                                                             : ReadResult::kHandled;
        case kWireRelease:
            receiveRelease(header, payload);
            return ReadResult::kHandled;
        case kWireOnewayDone:
            receiveOnewayDone(payload);
            return ReadResult::kHandled;
        case kWireCall:
        case kWireOneway:
            break;
        default:
            ALOGE("connection %llu: unexpected message (flags %u); closing",
                  static_cast<unsigned long long>(mId), header.flags);
            // The next read meets the end of the socket and runs die(), so this message only has
            // to be skipped.
            hangUp();
            return ReadResult::kHandled;
    }
    // A strong reference, because the call may outlast every proxy while it waits in a queue or is
    // served.
    call->keep = sp<RefBase>(this);
    call->server = this;
    call->header = header;
    call->payload = std::move(payload);
    call->senderPid = sender.pid;
    call->senderUid = sender.uid;
    call->queued = false;
    if (header.flags == kWireOneway) {
        std::lock_guard<std::mutex> guard(mLock);
        // mOnewayBusy is set when a one-way call is handed out, before it is served. With calls A,
        // B and C, A goes to a thread, B and C are queued, and serve() takes them up on A's
        // thread, so they cannot overtake each other.
        if (mOnewayBusy) {
            // Served after the ones before it, in order.
            addQueuedLocked(call->payload.capacity() + sizeof(IncomingCall));
            mOnewayQueue.push_back(std::move(*call));
            *call = IncomingCall{};
            return ReadResult::kHandled;
        }
        mOnewayBusy = true;
    }
    return ReadResult::kCall;
}

void RpcConnection::refuseForeign(const WireHeader& header, const ucred& sender) {
    {
        // Logged once per connection, or a foreign process could fill the log with one line per
        // message.
        std::lock_guard<std::mutex> guard(mLock);
        if (!mToldForeign) {
            mToldForeign = true;
            ALOGE("connection %llu: pid %d (uid %u) uses the connection that pid %d made; its "
                  "messages are refused",
                  static_cast<unsigned long long>(mId), static_cast<int>(sender.pid),
                  static_cast<unsigned>(sender.uid), static_cast<int>(mPeer.pid));
        }
    }
    // Only a two-way call has someone waiting for an answer.
    if (header.flags == kWireCall) {
        (void)send(header.callId, 0, FAILED_TRANSACTION, kWireReply, nullptr, 0);
    }
}

// ---- calls ----

status_t RpcConnection::call(uint32_t handle, int32_t code, const WireWriter& request,
                             std::vector<uint8_t>* reply) {
    // After a fork, parent and child share one socket, and either could read the reply meant for
    // the other.
    if (forked()) {
        ALOGE("connection %llu was made by pid %d: pid %d may not call on it (used after fork)",
              static_cast<unsigned long long>(mId), static_cast<int>(mOwner),
              static_cast<int>(selfPid()));
        return FAILED_TRANSACTION;
    }
    if (request.size() > kMaxTransactionBytes) return FAILED_TRANSACTION;
    // Keeps the connection alive through the call, even if another thread drops the last proxy
    // meanwhile.
    sp<RpcConnection> self(this);
    // Lives on this stack while mPending holds a bare pointer to it. The function may return only
    // after the entry is gone: deliverReply() and die() remove it when they set `finished`, the
    // failed send below does so itself.
    Pending pending;
    pending.reply = reply;
    uint32_t callId;
    bool reading = false;
    std::unique_lock<std::mutex> lock(mLock);
    if (mDead) return DEAD_OBJECT;
    callId = mNextCallId++;
    // Id 0 belongs to messages that have no reply, so the count goes from 4294967295 to 1.
    if (mNextCallId == 0) mNextCallId = 1;
    // Entered before the send, since another thread may read the reply before send() returns.
    mPending.emplace(callId, &pending);
    // Take the read role before the call goes out, so that the pool does not wake for the reply.
    if (!mReading && !overLimitsLocked()) {
        mReading = true;
        rearmLocked();
        reading = true;
    }
    lock.unlock();
    const status_t sent = send(callId, handle, code, kWireCall, request.data(), request.size());
    lock.lock();
    // If `finished` is set although the send failed, another thread has completed the call, for
    // instance in die(). The entry is gone then, and the status given there is the one returned
    // below.
    if (sent != OK && !pending.finished) {
        mPending.erase(callId);
        if (reading) releaseReadRoleLocked();
        return sent;
    }
    if (reading) {
        lock.unlock();
        readForReply(&pending);
        lock.lock();
        releaseReadRoleLocked();
    }
    // Set only now that this thread can take the read role, so that wakeWaiterLocked() does not
    // spend its one wake-up on a caller that is still sending. No wake-up is lost, as the loop
    // checks the role under the same lock.
    pending.waiting = true;
    while (!pending.finished) {
        if (!mReading && !mDead && !overLimitsLocked()) {
            // Nobody reads: this thread reads for its reply itself.
            mReading = true;
            rearmLocked();
            lock.unlock();
            readForReply(&pending);
            lock.lock();
            releaseReadRoleLocked();
            continue;
        }
        // Woken by the reply, by the end of the connection, or because the read role is free or
        // the limits allow reading again; the loop finds out which.
        pending.done.wait(lock);
    }
    return pending.status;
}

// Called with the read role and without mLock; returns with the role still held, for the caller to
// give up. It may return before the reply has come when the peer is over its limits, so the caller
// has to check `finished`.
void RpcConnection::readForReply(Pending* pending) {
    for (;;) {
        IncomingCall call;
        const ReadResult result = readOne(&call, pending, /*block=*/true);
        if (result == ReadResult::kMine || result == ReadResult::kEnded) return;
        std::unique_lock<std::mutex> lock(mLock);
        if (result == ReadResult::kCall) {
            // Calls are served on runtime threads only, never on a caller's.
            call.queued = true;
            // Counted before the call is handed over: a pool thread may start serve() at once, and
            // that takes the count off again.
            ++mQueuedCalls;
            addQueuedLocked(call.payload.capacity() + sizeof(IncomingCall));
            lock.unlock();
            RpcThreadpool::get().queueCall(std::move(call));
            lock.lock();
        }
        // The same limits as the pool's reading: past them, the peer waits until it has
        // taken its replies or its calls are served.
        if (pending->finished || mDead || overLimitsLocked()) return;
    }
}

status_t RpcConnection::callOneway(uint32_t handle, int32_t code, const WireWriter& request) {
    if (forked()) {
        ALOGE("connection %llu was made by pid %d: pid %d may not call on it (used after fork)",
              static_cast<unsigned long long>(mId), static_cast<int>(mOwner),
              static_cast<int>(selfPid()));
        return FAILED_TRANSACTION;
    }
    if (request.size() > kMaxTransactionBytes) return FAILED_TRANSACTION;
    // The header counts too, so that calls without arguments also use up the allowance.
    // receiveOnewayDone() gives back the same sum.
    const size_t bytes = request.size() + sizeof(WireHeader);
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mDead) return DEAD_OBJECT;
        if (mOnewayCallsOut >= kMaxOnewayCalls || mOnewayBytesOut + bytes > kMaxOnewayBytes) {
            return FAILED_TRANSACTION;  // the peer has not served the ones before it
        }
        // Charged before the send, because the peer's answer may be read by another thread before
        // send() returns; it would then be ignored as one for a call not sent.
        ++mOnewayCallsOut;
        mOnewayBytesOut += bytes;
    }
    return send(0, handle, code, kWireOneway, request.data(), request.size());
}

// The payload is the four-byte payload size of a one-way call that the peer has served. It returns
// that call's share of the allowance that callOneway() took.
void RpcConnection::receiveOnewayDone(const std::vector<uint8_t>& payload) {
    uint32_t size = 0;
    if (payload.size() != sizeof(size)) {
        ALOGW("connection %llu: malformed one-way answer; ignored",
              static_cast<unsigned long long>(mId));
        return;
    }
    memcpy(&size, payload.data(), sizeof(size));
    std::lock_guard<std::mutex> guard(mLock);
    // Widened before the sum, so that a size near 2^32 does not wrap to a small number and pass
    // the check below.
    const size_t bytes = static_cast<size_t>(size) + sizeof(WireHeader);
    // Both counters are unsigned: an answer too many, or one with too large a size, would wrap
    // them and block later one-way calls.
    if (mOnewayCallsOut == 0 || bytes > mOnewayBytesOut) {
        ALOGW("connection %llu: answer to a one-way call that was not sent; ignored",
              static_cast<unsigned long long>(mId));
        return;
    }
    --mOnewayCallsOut;
    mOnewayBytesOut -= bytes;
}

// Serves a two-way call and returns; after a one-way call it stays for those queued behind it,
// until the queue is empty or the connection ends.
void RpcConnection::serve(IncomingCall& call) {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            // Only calls that passed through readForReply() were counted. They stop counting when
            // service begins, not when it ends, so a long call does not hold back reading.
            if (call.queued) {
                --mQueuedCalls;
                dropQueuedLocked(call.payload.capacity() + sizeof(IncomingCall));
                call.queued = false;
                // Reading may go on: by the pool, or by a waiting caller.
                if (!mReading) {
                    rearmLocked();
                    wakeWaiterLocked();
                }
            }
        }
        serveOne(call);
        if (call.header.flags != kWireOneway) return;
        // The next one-way call of this connection, in order, on this thread.
        std::lock_guard<std::mutex> guard(mLock);
        if (mOnewayQueue.empty() || mDead) {
            // Cleared under the lock that found the queue empty. A one-way call read at this
            // moment is either queued before the check and served here, or finds mOnewayBusy false
            // and gets its own thread.
            mOnewayBusy = false;
            mOnewayQueue.clear();
            return;
        }
        IncomingCall next = std::move(mOnewayQueue.front());
        mOnewayQueue.pop_front();
        dropQueuedLocked(next.payload.capacity() + sizeof(IncomingCall));
        if (!mReading) {
            rearmLocked();
            wakeWaiterLocked();
        }
        call = std::move(next);  // the call served goes; the connection stays (`next` keeps it)
        // Its bytes were taken off above; the start of the loop must not take them off again.
        call.queued = false;
    }
}

// Runs without the locks during the dispatch, so the method served may itself call, send objects
// or drop proxies on this connection.
void RpcConnection::serveOne(IncomingCall& call) {
    const WireHeader& header = call.header;
    const bool oneway = header.flags == kWireOneway;
    bool gone;
    {
        std::lock_guard<std::mutex> guard(mLock);
        gone = mDead;
    }
    sp<IBase> target;
    const InterfaceInfo* info = nullptr;
    // Handle 0 is the root, which is not in mExported and is set only in the constructor, hence no
    // lock.
    if (header.handle == 0) {
        target = mRoot;
        info = mRootInfo;
    } else {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mExported.find(header.handle);
        if (found != mExported.end()) {
            // A reference of its own: the peer may release the handle while the method runs, and
            // the object has to last until it returns.
            target = found->second.object;
            info = found->second.info;
        }
    }
    // Kept per thread to reuse its buffer. That works because callers do not serve calls while
    // they wait, so no inner call on this thread can overwrite a reply in progress.
    thread_local WireWriter reply;
    reply.clear();
    status_t status;
    if (gone) {
        status = DEAD_OBJECT;  // the caller has gone: nothing to serve
    } else if (target == nullptr || info == nullptr) {
        ALOGW("connection %llu: %s %u for unknown object %u", static_cast<unsigned long long>(mId),
              oneway ? "one-way call" : "call", header.callId, header.handle);
        status = BAD_VALUE;
    } else if (header.code == kPingCode) {
        // Answered here without the interface's dispatch; a ping takes no arguments, so any
        // payload is refused.
        status = call.payload.empty() ? OK : BAD_VALUE;
    } else {
        WireReader in(call.payload.data(), call.payload.size());
        // As binder's: a one-way call has no calling pid.
        const CallingScope caller(CallingContext{mId, oneway ? 0 : call.senderPid, call.senderUid});
        status = info->dispatch(target, header.code, in, &reply, sp<Connection>(this));
        if (status == BAD_VALUE) {
            ALOGW("connection %llu: call %u (method %d of %s): arguments refused",
                  static_cast<unsigned long long>(mId), header.callId, header.code,
                  info->descriptor);
        } else if (status == UNKNOWN_TRANSACTION) {
            ALOGW("connection %llu: call %u: unknown method %d of %s",
                  static_cast<unsigned long long>(mId), header.callId, header.code,
                  info->descriptor);
        }
    }
    // A method that failed midway may have written part of its results; the caller gets the status
    // alone.
    if (status != OK) reply.clear();
    // Dropped before the reply goes out. If the peer released the object during the call, its
    // destructor has run by the time the caller goes on.
    target.clear();
    if (gone) return;
    if (oneway) {
        // Sent whether or not the call succeeded, since the sender charged it either way and would
        // otherwise run out of allowance.
        const uint32_t size = header.payloadSize;
        (void)send(0, 0, 0, kWireOnewayDone, reinterpret_cast<const uint8_t*>(&size), sizeof(size));
    } else {
        (void)send(header.callId, 0, status, kWireReply, reply.data(), reply.size());
    }
}

// Returns the address of the call completed, for readOne() to compare and not to follow, or null
// for an unknown id.
const void* RpcConnection::deliverReply(const WireHeader& header, std::vector<uint8_t>* payload) {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mPending.find(header.callId);
    if (found == mPending.end()) {
        ALOGW("connection %llu: reply to call %u, which was never made; dropped",
              static_cast<unsigned long long>(mId), header.callId);
        return nullptr;
    }
    Pending* pending = found->second;
    mPending.erase(found);
    // In a reply the code field carries the status, not a method number.
    pending->status = header.code;
    if (pending->reply != nullptr) pending->reply->swap(*payload);
    pending->finished = true;
    // Notified with the lock held: without it, the caller could see `finished`, return and destroy
    // the condition variable first. A caller that does not wait yet sees the flag by itself.
    if (pending->waiting) pending->done.notify_one();
    return pending;
}

void RpcConnection::receiveRelease(const WireHeader& header, const std::vector<uint8_t>& payload) {
    uint32_t count = 0;
    if (payload.size() != sizeof(count)) {
        ALOGW("connection %llu: malformed release of object %u; ignored",
              static_cast<unsigned long long>(mId), header.handle);
        return;
    }
    memcpy(&count, payload.data(), sizeof(count));
    // Declared before the guard so that it is destroyed after it: the object's destructor may drop
    // a proxy of this connection, and releaseProxy() takes mLock.
    sp<IBase> dropped;  // released after the lock
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mExported.find(header.handle);
    // `sent` is unsigned, so a larger count would wrap it and keep the object for good.
    if (found == mExported.end() || count > found->second.sent) {
        ALOGW("connection %llu: release of object %u that was not sent so often; ignored",
              static_cast<unsigned long long>(mId), header.handle);
        return;
    }
    // The peer releases what it has received, which may be less than what was sent. With 3 sent
    // and 2 released, 1 is still on its way and the object stays.
    found->second.sent -= count;
    if (found->second.sent == 0) {
        dropped = std::move(found->second.object);
        // `dropped` still holds the object, so its address cannot belong to a new one while the
        // entry under it is removed.
        mHandles.erase(dropped.get());
        mExported.erase(found);
    }
}

// Runs once, on the thread with the read role. State is moved out under the locks and destroyed
// after them, since destructors and death recipients may call back into this connection.
void RpcConnection::die() {
    std::unordered_map<uint32_t, Exported> exported;
    std::deque<IncomingCall> oneway;
    std::vector<DeathLink> links;
    size_t held;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mDead) return;
        mDead = true;
        for (auto& entry : mPending) {
            // Every waiting caller returns DEAD_OBJECT. The entries go at once, as they point into
            // the callers' stacks.
            entry.second->status = DEAD_OBJECT;
            entry.second->finished = true;
            entry.second->done.notify_one();
        }
        mPending.clear();
        exported.swap(mExported);
        mHandles.clear();
        oneway.swap(mOnewayQueue);
        // Taken under the lock that sets mDead, and link() refuses from then on, so no recipient
        // can be added too late to be told.
        links = mLinks.take();
        // Only the read role's holder ends a connection, so nobody else reads the socket; the
        // send lock keeps senders off it while it closes.
        if (mKey != 0) RpcThreadpool::get().unwatch(mFd, mKey);
        std::lock_guard<std::mutex> sending(mSendLock);
        // Summed before anything is cleared, for the trim decision below.
        held = mQueuedBytes + mOutgoing.held() + mReader.held();
        shutdown(mFd, SHUT_RDWR);
        close(mFd);
        mClosed = true;
        mOutgoing.clear();
        noteOutgoingHeldLocked();
        dropQueuedLocked(mQueuedBytes);
    }
    // Needs no lock, because only the holder of the read role uses the reader.
    mReader = FrameReader();
    mPartial.store(0);
    ALOGD("connection %llu to pid %d ended", static_cast<unsigned long long>(mId),
          static_cast<int>(mPeer.pid));
    exported.clear();
    oneway.clear();
    // What a peer held is given back to the system, not only to the allocator.
    if (gFreedSinceTrim.fetch_add(held) + held >= kTrimAfter) {
        gFreedSinceTrim.store(0);
        malloc_trim(0);
    }
    (void)notifyDeath(std::move(links));
}

// ---- objects ----

status_t RpcConnection::exportObject(const sp<IBase>& object, const InterfaceInfo& info,
                                     uint32_t* handle) {
    // Objects are known by address, so one that is sent again keeps its handle and the peer can
    // map it to the same proxy.
    std::lock_guard<std::mutex> guard(mLock);
    if (mDead) return DEAD_OBJECT;
    auto known = mHandles.find(object.get());
    if (known != mHandles.end()) {
        // Every sending counts, so that a release which crosses with a new sending of the object
        // does not remove it.
        ++mExported[known->second].sent;
        *handle = known->second;
        return OK;
    }
    // Numbers go up instead of being taken from released objects, so a late message for an old
    // handle does not reach a newer object.
    const uint32_t fresh = mNextHandle++;
    // The strong reference keeps the object alive for the peer, and with it the address used as
    // key in mHandles. `info` is kept as a pointer and must outlive the entry.
    mExported.emplace(fresh, Exported{object, &info, 1});
    mHandles.emplace(object.get(), fresh);
    *handle = fresh;
    return OK;
}

// The table holds proxies weakly, so it does not keep them alive; while one lives, the same handle
// gives the same proxy. makeProxy() runs under mLock and must not call anything here that takes
// it.
sp<IBase> RpcConnection::proxyFor(uint32_t handle, const InterfaceInfo& info) {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mProxies.find(handle);
    if (found != mProxies.end()) {
        sp<IBase> existing = found->second.proxy.promote();
        if (existing != nullptr) {
            // The counterpart of `sent` on the peer's side: releaseProxy() reports it, and the
            // peer subtracts it.
            ++found->second.received;
            return existing;
        }
    }
    sp<IBase> made = info.makeProxy(sp<Connection>(this), handle);
    mProxies[handle] = Proxy{made, made.get(), 1};
    return made;
}

void RpcConnection::releaseProxy(uint32_t handle, const IBase* proxy) {
    // A proxy that a forked child drops is the parent's to release.
    if (forked()) return;
    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mProxies.find(handle);
        // The handle may already belong to a newer proxy, made while this one was being destroyed;
        // its entry must stay.
        if (found == mProxies.end() || found->second.raw != proxy) return;
        count = found->second.received;
        // Removed in the same locked step that reads the count. If the handle arrives again after
        // this, proxyFor() starts a new entry at 1, which this release does not include.
        mProxies.erase(found);
        if (mDead) return;
    }
    // Queued, never waited for: a proxy may go on any thread, inside a call or not.
    (void)send(0, handle, 0, kWireRelease, reinterpret_cast<const uint8_t*>(&count), sizeof(count));
}

bool RpcConnection::link(const sp<hidl_death_recipient>& recipient, uint64_t cookie,
                         const wp<IBase>& who) {
    if (recipient == nullptr) return false;
    std::lock_guard<std::mutex> guard(mLock);
    // As binder does for a dead object: no link, and nobody is told; the caller sees false and
    // must treat the peer as gone itself.
    if (mDead) return false;
    // Added under the lock in which die() takes the links: a true result means that die() will
    // find this one.
    mLinks.add(DeathLink{recipient, cookie, who});
    return true;
}

bool RpcConnection::unlink(const sp<hidl_death_recipient>& recipient) {
    // Dropping the last reference runs the recipient's destructor, which may use this connection
    // and so must not run under mLock.
    std::vector<DeathLink> removed;  // released after the lock
    std::lock_guard<std::mutex> guard(mLock);
    return mLinks.remove(recipient, &removed);
}

}  // namespace details
}  // namespace host
}  // namespace hardware
}  // namespace android
