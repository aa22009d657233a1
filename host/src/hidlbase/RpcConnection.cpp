// One connection to another process: calls and replies, object tables, death.

#define LOG_TAG "HidlTransport"

#include "RpcConnection.h"

#include <errno.h>
#include <log/log.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace android {
namespace hardware {
namespace host {

using ::android::hidl::base::V1_0::IBase;

namespace details {

namespace {

// Bytes waiting to go to a peer above which its connection is not read any more.
constexpr size_t kMaxQueuedBytes = 1024 * 1024;
// Calls of one connection waiting for a runtime thread above which it is not read any more.
constexpr size_t kMaxQueuedCalls = 16;
// How long a server waits for a new client's first message.
constexpr auto kSilenceLimit = std::chrono::seconds(5);

// Ids start at 1, so a clientId of 0 in CallingContext means that the thread is serving no call.
std::atomic<uint64_t> gNextConnectionId{1};

struct CallingContext {
    uint64_t clientId = 0;
    pid_t pid = 0;
    uid_t uid = 0;
};
thread_local CallingContext tCalling;

}  // namespace

// Takes over `fd`, which the destructor or die closes. A client passes a null root: serve then
// answers a call to handle 0 with BAD_VALUE.
RpcConnection::RpcConnection(int fd, const ucred& peer, sp<IBase> root,
                             const InterfaceInfo* rootInfo)
    : mFd(fd),
      mPeer(peer),
      mId(gNextConnectionId.fetch_add(1)),
      mRoot(std::move(root)),
      mRootInfo(rootInfo) {}

RpcConnection::~RpcConnection() {
    if (!mClosed) close(mFd);
}

bool RpcConnection::start(bool closeWhenSilent) {
    RpcThreadpool& pool = RpcThreadpool::get();
    // Held across watch, so that an event that comes at once waits in onReady until mKey and
    // mArmed are set. A zero mKey means not watched, and rearmLocked then does nothing.
    std::unique_lock<std::mutex> lock(mLock);
    const uint32_t events = armEventsLocked();
    mKey = pool.watch(mFd, events, sp<RefBase>(this), this);
    if (mKey == 0) return false;
    mArmed = events;
    if (closeWhenSilent) pool.setDeadline(mKey, std::chrono::steady_clock::now() + kSilenceLimit);
    return true;
}

bool RpcConnection::dead() {
    std::lock_guard<std::mutex> guard(mLock);
    return mDead;
}

// Ends the traffic but leaves the descriptor open: the holder of the read role then reads the end
// and does the clean-up in die. mSendLock keeps die from closing mFd between the test and the
// shutdown.
void RpcConnection::hangUp() {
    std::lock_guard<std::mutex> guard(mSendLock);
    if (!mClosed) shutdown(mFd, SHUT_RDWR);
}

void RpcConnection::onDeadline() {
    if (mHeardFrom.load()) return;
    ALOGW("connection %llu: client pid %d sent nothing within %lld s of its hello; closing",
          static_cast<unsigned long long>(mId), static_cast<int>(mPeer.pid),
          static_cast<long long>(kSilenceLimit.count()));
    hangUp();
}

// ---- sending ----

namespace {
std::atomic<void (*)()> gSendLockedHook{nullptr};
}  // namespace

}  // namespace details

// The hook runs inside every send with mSendLock held, so it must not send on the same connection:
// the mutex is not recursive. Null turns it off.
void onSendLocked(void (*hook)()) {
    details::gSendLockedHook.store(hook, std::memory_order_release);
}

namespace details {

// Returns OK once the message is in the socket or in the queue, which says nothing about its
// arrival. The header opens the first record and shares kRecordBytes with the payload; later
// records hold payload alone. A payload of exactly kRecordBytes thus takes two records, the second
// with the last sizeof(header) bytes. mSendLock is held for the whole message, so that records of
// two messages never mix.
status_t RpcConnection::send(uint32_t callId, uint32_t handle, int32_t code, uint32_t flags,
                             const uint8_t* payload, size_t size) {
    WireHeader header{callId, handle, code, flags, static_cast<uint32_t>(size), 0};
    {
        std::lock_guard<std::mutex> guard(mSendLock);
        if (void (*hook)() = gSendLockedHook.load(std::memory_order_acquire)) hook();
        if (mClosed) return DEAD_OBJECT;
        // With records already waiting, this message must queue behind them, or it would overtake
        // them and could land in the middle of a half-sent one.
        const bool wasEmpty = mOutgoing.empty();
        size_t sent = 0;
        bool first = true;
        // Straight to the socket while nothing waits before this message and it takes it.
        while (wasEmpty && (first || sent < size)) {
            iovec parts[2];
            int count = 0;
            size_t room = kRecordBytes;
            if (first) {
                parts[count++] = iovec{&header, sizeof(header)};
                room -= sizeof(header);
            }
            const size_t chunk = std::min(room, size - sent);
            if (chunk > 0) parts[count++] = iovec{const_cast<uint8_t*>(payload + sent), chunk};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(count);
            ssize_t n;
            do {
                n = sendmsg(mFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return DEAD_OBJECT;
            }
            sent += chunk;
            first = false;
        }
        if (!first && sent >= size) return OK;
        // The rest waits in the queue, record by record.
        while (first || sent < size) {
            std::vector<uint8_t> record;
            size_t room = kRecordBytes;
            if (first) {
                record.insert(record.end(), reinterpret_cast<const uint8_t*>(&header),
                              reinterpret_cast<const uint8_t*>(&header) + sizeof(header));
                room -= sizeof(header);
            }
            const size_t chunk = std::min(room, size - sent);
            record.insert(record.end(), payload + sent, payload + sent + chunk);
            mOutgoingBytes += record.size();
            mOutgoing.push_back(std::move(record));
            sent += chunk;
            first = false;
        }
        if (!wasEmpty) return OK;  // whoever queued first has asked for a flush
    }
    // The pool flushes the queue once the socket drains.
    std::lock_guard<std::mutex> guard(mLock);
    // mLock is taken only now that mSendLock is free: armEventsLocked takes mSendLock while mLock
    // is held, and the reverse order here could deadlock.
    rearmLocked();
    return OK;
}

// The caller holds mSendLock. The records were cut to size by send and go out unchanged; on a full
// socket the front one stays for the next EPOLLOUT.
void RpcConnection::flushLocked() {
    while (!mOutgoing.empty() && !mClosed) {
        const std::vector<uint8_t>& record = mOutgoing.front();
        ssize_t n;
        do {
            n = ::send(mFd, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // The peer is gone; the reader sees the end.
            mOutgoing.clear();
            mOutgoingBytes = 0;
            return;
        }
        mOutgoingBytes -= record.size();
        mOutgoing.pop_front();
    }
}

// ---- the read role ----

uint32_t RpcConnection::armEventsLocked() {
    std::lock_guard<std::mutex> guard(mSendLock);
    uint32_t events = 0;
    // While a caller reads for its reply, the pool only flushes; else it reads too, unless the
    // peer is over its limits.
    if (!mReading && mQueuedCalls < kMaxQueuedCalls && mOutgoingBytes < kMaxQueuedBytes) {
        // At 16 queued calls or 1 MiB of queued output this bit stays off, so a peer that sends
        // faster than it is served, or does not read, is held back by its own full socket.
        events |= EPOLLIN;
    }
    if (!mOutgoing.empty()) events |= EPOLLOUT;
    return events;
}

// The caller holds mLock. One waiting caller is woken, as just one thread can read; it finds
// mReading false and takes the role in call, unless another thread was quicker.
void RpcConnection::releaseReadRoleLocked() {
    mReading = false;
    rearmLocked();
    for (auto& entry : mPending) {
        if (entry.second->waiting && !entry.second->finished) {
            entry.second->done.notify_one();
            break;
        }
    }
}

void RpcConnection::rearmLocked() {
    if (mDead || mKey == 0) return;
    const uint32_t events = armEventsLocked();
    if (events == mArmed) return;  // armed so already, and not fired since
    RpcThreadpool::get().arm(mFd, mKey, events);
    mArmed = events;
}

bool RpcConnection::onReady(uint32_t events, IncomingCall* call) {
    std::unique_lock<std::mutex> lock(mLock);
    // The watch has gone off, so the last events set no longer count as armed; the next
    // rearmLocked must arm again even for the same events.
    mArmed = kFired;
    if (mDead) return false;
    if (events & EPOLLOUT) {
        std::lock_guard<std::mutex> guard(mSendLock);
        flushLocked();
    }
    if (mReading) {  // a caller reads; the pool watches for the queue only
        rearmLocked();
        return false;
    }
    // Marks the read role as taken, so that the lock can go during the read, which takes mLock
    // itself to deliver replies or to end the connection.
    mReading = true;
    lock.unlock();
    bool gotCall = false;
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        for (;;) {
            const ReadResult result = readOne(call, nullptr, /*block=*/false);
            if (result == ReadResult::kHandled) continue;
            gotCall = result == ReadResult::kCall;
            break;
        }
    }
    lock.lock();
    releaseReadRoleLocked();
    return gotCall;
}

// Joins records into one message. The partial state lives in members, so a non-blocking read that
// runs dry halfway carries on at the next call; the read role, not a lock, keeps it to one thread.
// False with `wouldBlock` unset means that the connection has ended or broken the format, and
// readOne then calls die.
bool RpcConnection::readMessage(WireHeader* header, std::vector<uint8_t>* payload, bool block,
                                bool* wouldBlock) {
    thread_local std::vector<uint8_t> record(kRecordBytes);
    for (;;) {
        ssize_t n;
        do {
            // MSG_TRUNC makes recv report the record's full length even when it was cut to fit,
            // which is how an oversized record shows below.
            n = recv(mFd, record.data(), record.size(), MSG_TRUNC | (block ? 0 : MSG_DONTWAIT));
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *wouldBlock = true;
            return false;
        }
        if (n <= 0) return false;  // the end of the connection
        const size_t size = static_cast<size_t>(n);
        if (size > record.size()) {
            ALOGE("connection %llu: a record of %zu bytes is over the limit; closing",
                  static_cast<unsigned long long>(mId), size);
            return false;
        }
        const uint8_t* bytes = record.data();
        size_t chunk = size;
        if (!mInMessage) {
            if (size < sizeof(WireHeader)) {
                ALOGE("connection %llu: a message of %zu bytes has no header; closing",
                      static_cast<unsigned long long>(mId), size);
                return false;
            }
            memcpy(&mReadHeader, bytes, sizeof(WireHeader));
            if (mReadHeader.payloadSize > kMaxTransactionBytes) {
                ALOGE("connection %llu: a message announces %u bytes, over the limit; closing",
                      static_cast<unsigned long long>(mId), mReadHeader.payloadSize);
                return false;
            }
            if (mReadHeader.flags > kWireLastKind) {
                ALOGE("connection %llu: a message of unknown kind %u; closing",
                      static_cast<unsigned long long>(mId), mReadHeader.flags);
                return false;
            }
            mReadPayload.resize(mReadHeader.payloadSize);
            mReadHave = 0;
            mInMessage = true;
            bytes += sizeof(WireHeader);
            chunk -= sizeof(WireHeader);
        } else if (chunk == 0) {
            ALOGE("connection %llu: an empty record inside a message; closing",
                  static_cast<unsigned long long>(mId));
            return false;
        }
        // Subtracting keeps the test free of overflow, as mReadHave never exceeds the payload's
        // size. With 100 bytes announced and 60 held, a chunk of 40 completes the message and one
        // of 41 is refused.
        if (chunk > mReadPayload.size() - mReadHave) {
            ALOGE("connection %llu: a message carries more than the %u bytes it announces; "
                  "closing",
                  static_cast<unsigned long long>(mId), mReadHeader.payloadSize);
            return false;
        }
        if (chunk > 0) memcpy(mReadPayload.data() + mReadHave, bytes, chunk);
        mReadHave += chunk;
        if (mReadHave == mReadPayload.size()) {
            mInMessage = false;
            *header = mReadHeader;
            payload->swap(mReadPayload);
            return true;
        }
    }
}

RpcConnection::ReadResult RpcConnection::readOne(IncomingCall* call, const Pending* mine,
                                                 bool block) {
    WireHeader header;
    std::vector<uint8_t> payload;
    bool wouldBlock = false;
    if (!readMessage(&header, &payload, block, &wouldBlock)) {
        if (wouldBlock) return ReadResult::kNothing;
        die();
        return ReadResult::kEnded;
    }
    mHeardFrom.store(true);
    switch (header.flags) {
        case kWireReply:
            // deliverReply returns null for an unknown call, which would equal a null `mine`;
            // hence the second test. The pointer is only compared, since the Pending of another
            // caller may have gone already.
            return deliverReply(header, &payload) == mine && mine != nullptr ? ReadResult::kMine
                                                                             : ReadResult::kHandled;
        case kWireRelease:
            receiveRelease(header, payload);
            return ReadResult::kHandled;
        case kWireCall:
            break;
        default:
            ALOGE("connection %llu: unexpected message (flags %u); closing",
                  static_cast<unsigned long long>(mId), header.flags);
            hangUp();
            return ReadResult::kHandled;
    }
    call->connection = this;
    call->header = header;
    call->payload = std::move(payload);
    call->queued = false;
    return ReadResult::kCall;
}

// ---- calls ----

status_t RpcConnection::call(uint32_t handle, int32_t code, const WireWriter& request,
                             std::vector<uint8_t>* reply) {
    if (request.size() > kMaxTransactionBytes) return FAILED_TRANSACTION;
    sp<RpcConnection> self(this);
    // Lives on this stack while mPending points to it, so each way out after the emplace must have
    // it removed first: by deliverReply, by die, or by the erase after a failed send.
    Pending pending;
    pending.reply = reply;
    uint32_t callId;
    bool reading = false;
    std::unique_lock<std::mutex> lock(mLock);
    if (mDead) return DEAD_OBJECT;
    callId = mNextCallId++;
    // After 4294967295 the ids go on at 1, as 0 is what releaseProxy sends for a release.
    if (mNextCallId == 0) mNextCallId = 1;
    mPending.emplace(callId, &pending);
    // Take the read role before the call goes out, so that the pool does not wake for the reply.
    if (!mReading && mQueuedCalls < kMaxQueuedCalls) {
        mReading = true;
        rearmLocked();
        reading = true;
    }
    lock.unlock();
    const status_t sent = send(callId, handle, code, kWireCall, request.data(), request.size());
    lock.lock();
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
    // From here on a notify is needed: until now this thread was sending or reading and would look
    // at `finished` itself.
    pending.waiting = true;
    while (!pending.finished) {
        if (!mReading && !mDead && mQueuedCalls < kMaxQueuedCalls) {
            // Nobody reads: this thread reads for its reply itself.
            mReading = true;
            rearmLocked();
            lock.unlock();
            readForReply(&pending);
            lock.lock();
            releaseReadRoleLocked();
            continue;
        }
        pending.done.wait(lock);
    }
    return pending.status;
}

// Blocks without mLock until the reply is in, the connection ends, or the sixteenth waiting call
// stops the reading. In the last case the reply is still due, so call must test `finished` again.
void RpcConnection::readForReply(Pending* pending) {
    for (;;) {
        IncomingCall call;
        const ReadResult result = readOne(&call, pending, /*block=*/true);
        if (result == ReadResult::kMine || result == ReadResult::kEnded) return;
        if (result == ReadResult::kCall) {
            // Calls are served on runtime threads only, never on a caller's.
            call.queued = true;
            std::unique_lock<std::mutex> lock(mLock);
            // Counted before queueCall, because serve may run at once on another thread and take
            // the call off the count.
            const bool stop = ++mQueuedCalls >= kMaxQueuedCalls;
            lock.unlock();
            RpcThreadpool::get().queueCall(std::move(call));
            if (stop) return;
            continue;
        }
        std::lock_guard<std::mutex> guard(mLock);
        if (pending->finished || mDead) return;
    }
}

void RpcConnection::serve(IncomingCall& call) {
    const WireHeader& header = call.header;
    bool gone;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Only a call that went through the queue was counted. Reading restarts as the count
        // leaves the limit, on the step from 16 to 15, and not on later ones such as 15 to 14.
        if (call.queued && mQueuedCalls-- == kMaxQueuedCalls && !mReading) {
            releaseReadRoleLocked();  // reading may go on: by the pool, or by a waiting caller
        }
        gone = mDead;
    }
    sp<IBase> target;
    const InterfaceInfo* info = nullptr;
    // Handle 0 is the root given to the constructor. For others the strong reference taken under
    // mLock keeps the object through the dispatch, even if the peer releases it meanwhile.
    if (header.handle == 0) {
        target = mRoot;
        info = mRootInfo;
    } else {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mExported.find(header.handle);
        if (found != mExported.end()) {
            target = found->second.object;
            info = found->second.info;
        }
    }
    // One writer per thread is enough, since serve does not nest: a call that arrives while the
    // dispatched method waits on its own outgoing call is queued by readForReply.
    thread_local WireWriter reply;
    reply.clear();
    status_t status;
    if (gone) {
        status = DEAD_OBJECT;  // the caller has gone: nothing to serve
    } else if (target == nullptr || info == nullptr) {
        ALOGW("connection %llu: call %u for unknown object %u",
              static_cast<unsigned long long>(mId), header.callId, header.handle);
        status = BAD_VALUE;
    } else if (header.code == kPingCode) {
        status = call.payload.empty() ? OK : BAD_VALUE;
    } else {
        WireReader in(call.payload.data(), call.payload.size());
        const CallingContext outer = tCalling;
        tCalling = CallingContext{mId, mPeer.pid, mPeer.uid};
        status = info->dispatch(target, header.code, in, &reply, sp<Connection>(this));
        tCalling = outer;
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
    if (status != OK) reply.clear();
    // Dropped before the reply, so that this thread no longer holds the object when the caller
    // learns of the result.
    target.clear();
    if (!gone) (void)send(header.callId, 0, status, kWireReply, reply.data(), reply.size());
}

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
    pending->status = header.code;
    if (pending->reply != nullptr) pending->reply->swap(*payload);
    pending->finished = true;
    // Still under mLock, as the Pending is on the waiting thread's stack and may vanish once that
    // thread sees `finished`.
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
    sp<IBase> dropped;  // released after the lock
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mExported.find(header.handle);
    if (found == mExported.end() || count > found->second.sent) {
        ALOGW("connection %llu: release of object %u that was not sent so often; ignored",
              static_cast<unsigned long long>(mId), header.handle);
        return;
    }
    // `sent` counts how often exportObject gave the handle out. After three sends, a release of 2
    // leaves 1 and the object stays; a release of 1 more drops it.
    found->second.sent -= count;
    if (found->second.sent == 0) {
        dropped = std::move(found->second.object);
        // The address must go while `dropped` still holds the object, or a new object at that
        // address would be taken for the old handle.
        mHandles.erase(dropped.get());
        mExported.erase(found);
    }
}

void RpcConnection::die() {
    // Filled under the locks and let go after both, because releasing objects may run code that
    // comes back to this connection.
    std::unordered_map<uint32_t, Exported> exported;
    std::vector<DeathLink> links;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mDead) return;
        mDead = true;
        for (auto& entry : mPending) {
            entry.second->status = DEAD_OBJECT;
            entry.second->finished = true;
            entry.second->done.notify_one();
        }
        mPending.clear();
        exported.swap(mExported);
        mHandles.clear();
        links = mLinks.take();
        // Only the read role's holder ends a connection, so nobody else reads the socket; the
        // send lock keeps senders off it while it closes.
        if (mKey != 0) RpcThreadpool::get().unwatch(mFd, mKey);
        std::lock_guard<std::mutex> sending(mSendLock);
        shutdown(mFd, SHUT_RDWR);
        // Comes after unwatch, which names the descriptor by number: once closed, the number may
        // be reused.
        close(mFd);
        mClosed = true;
        mOutgoing.clear();
        mOutgoingBytes = 0;
    }
    ALOGD("connection %llu to pid %d ended", static_cast<unsigned long long>(mId),
          static_cast<int>(mPeer.pid));
    exported.clear();
    (void)notifyDeath(std::move(links));
}

// ---- objects ----

status_t RpcConnection::exportObject(const sp<IBase>& object, const InterfaceInfo& info,
                                     uint32_t* handle) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mDead) return DEAD_OBJECT;
    auto known = mHandles.find(object.get());
    if (known != mHandles.end()) {
        ++mExported[known->second].sent;
        *handle = known->second;
        return OK;
    }
    const uint32_t fresh = mNextHandle++;
    // Holds the object strongly until the peer has released it or the connection ends; `info` is
    // kept by address and must live as long.
    mExported.emplace(fresh, Exported{object, &info, 1});
    mHandles.emplace(object.get(), fresh);
    *handle = fresh;
    return OK;
}

// A live proxy is given again for the same handle, and `received` counts each time, mirroring
// `sent` on the other side.
sp<IBase> RpcConnection::proxyFor(uint32_t handle, const InterfaceInfo& info) {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mProxies.find(handle);
    if (found != mProxies.end()) {
        sp<IBase> existing = found->second.proxy.promote();
        if (existing != nullptr) {
            ++found->second.received;
            return existing;
        }
    }
    sp<IBase> made = info.makeProxy(sp<Connection>(this), handle);
    mProxies[handle] = Proxy{made, made.get(), 1};
    return made;
}

void RpcConnection::releaseProxy(uint32_t handle, const IBase* proxy) {
    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mProxies.find(handle);
        if (found == mProxies.end() || found->second.raw != proxy) return;
        // One release returns these receipts at once: a handle received three times sends a count
        // of 3. The lock ends before the send, which may take mLock itself.
        count = found->second.received;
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
    // Added under the lock that die holds when it takes the links, so a link is either refused
    // above or part of the notice.
    mLinks.add(DeathLink{recipient, cookie, who});
    return true;
}

bool RpcConnection::unlink(const sp<hidl_death_recipient>& recipient) {
    std::vector<DeathLink> removed;  // released after the lock
    std::lock_guard<std::mutex> guard(mLock);
    return mLinks.remove(recipient, &removed);
}

// ---- the calling context ----

}  // namespace details

// Zero outside a served call; IPCThreadState takes a zero pid as the sign to report this process
// instead.
uint64_t callingClientId() { return details::tCalling.clientId; }
pid_t callingPid() { return details::tCalling.pid; }
uid_t callingUid() { return details::tCalling.uid; }

}  // namespace host
}  // namespace hardware
}  // namespace android
