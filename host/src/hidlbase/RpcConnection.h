#pragma once

// One connection to another process: the calls made over it and their replies, its one-way
// calls, the objects exported on it and the proxies made of the peer's, its death links
// (internal to the transport). Its bytes on the socket are SocketBytes.h's.
//
// Who calls. Every message carries the credentials the kernel attached when it was sent. Only
// the process that made the other end (the peer credentials taken at connect) may use it: a
// message from any other process (a child that inherited the socket, a process it was passed
// to) is refused, a call answered FAILED_TRANSACTION. This end checks itself the same way: a
// process that forked off the one that made it gets FAILED_TRANSACTION for every call, and
// the parent's calls go on.
//
// Reading. One thread at a time holds the connection's read role: a thread of the pool (when
// the socket is ready) or a thread waiting for a reply of its own, which reads the socket
// itself so that a call costs one wake-up. The holder delivers what it reads: replies to their
// callers, releases to the object table, calls to a runtime thread. Whoever gives up the role
// re-arms the pool's watch and wakes one waiting caller.
//
// Limits, on every path that reads. Sending never blocks: a message that the socket cannot
// take at once waits in the connection's queue, which the pool flushes as the socket drains.
// While what is held for the peer (its queue and the calls read from it that wait for a
// thread, counted as the memory they hold) is over kMaxHeldBytes, or kMaxQueuedCalls of its
// calls wait for a thread, nobody reads the connection: the peer's further messages wait in
// its socket. While all connections of the process hold more than kMaxHeldTotalBytes, only
// those that hold nothing for their peer are read. A message must be complete within kMessageBound
// of its first record, or the connection is closed. Nothing closes a connection for being idle.
//
// One-way calls. The caller does not wait. The receiver serves one one-way call of a
// connection at a time, in the order they came, and answers each with a one-way-done message
// once served; the sender keeps at most kMaxOnewayBytes (and kMaxOnewayCalls) of them
// unanswered, and a call beyond that fails at once with FAILED_TRANSACTION, as binder's full
// async buffer does.
//
// Death. The end of the socket ends the connection: calls in flight and later ones get
// DEAD_OBJECT, the exported objects are dropped, the socket is closed and the death links are
// told. A link made after that fails (false), as binder's does for a dead object, and nobody is
// told: whoever links must drop what it keeps for that peer itself.

#include <hidl/HostProxyStub.h>
#include <hidl/HostWireFormat.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "DeathLinks.h"
#include "RpcThreadpool.h"
#include "SocketBytes.h"

namespace android {
namespace hardware {
namespace host {
namespace details {

using ::android::hardware::details::DeathLink;
using ::android::hardware::details::DeathLinkList;
using ::android::hardware::details::notifyDeath;

// What a connection may hold for its peer before it is not read any more.
constexpr size_t kMaxHeldBytes = 1024 * 1024;
// What all connections of a process may hold together before only those that hold nothing are
// read.
constexpr size_t kMaxHeldTotalBytes = 64 * 1024 * 1024;
// Calls of one connection waiting for a runtime thread above which it is not read any more.
constexpr size_t kMaxQueuedCalls = 16;
// One-way calls of one connection waiting for the one before them, above which it is not read.
constexpr size_t kMaxQueuedOneway = 256;
// One-way calls sent and not yet served by the peer: bytes and calls.
constexpr size_t kMaxOnewayBytes = 512 * 1024;
constexpr size_t kMaxOnewayCalls = 256;
// How long a message may take from its first record to its last.
constexpr int kMessageBoundSeconds = 10;

// The pid of this process, kept up to date across fork without a system call.
pid_t selfPid();

class RpcConnection : public Connection, public Watched {
  public:
    // `peer` is what SO_PEERCRED gave for `fd`. `root` (with `rootInfo`) is the object that the
    // peer's calls for handle 0 reach: the served service on a server's connection, null on a
    // client's.
    RpcConnection(int fd, const ucred& peer, sp<hidl::base::V1_0::IBase> root,
                  const InterfaceInfo* rootInfo);
    ~RpcConnection() override;

    // Starts watching the socket in the pool; false when the pool cannot watch it.
    bool start();

    uint64_t id() const { return mId; }
    pid_t peerPid() const { return mPeer.pid; }

    status_t call(uint32_t handle, int32_t code, const WireWriter& request,
                  std::vector<uint8_t>* reply);
    status_t callOneway(uint32_t handle, int32_t code, const WireWriter& request);

    status_t exportObject(const sp<hidl::base::V1_0::IBase>& object, const InterfaceInfo& info,
                          uint32_t* handle);
    sp<hidl::base::V1_0::IBase> proxyFor(uint32_t handle, const InterfaceInfo& info);
    void releaseProxy(uint32_t handle, const hidl::base::V1_0::IBase* proxy);

    bool link(const sp<hidl_death_recipient>& recipient, uint64_t cookie,
              const wp<hidl::base::V1_0::IBase>& who);
    bool unlink(const sp<hidl_death_recipient>& recipient);
    bool dead();
    // Ends the connection: the peer sees its end, and the reader here sees it too.
    void hangUp();

    bool onReady(uint32_t events, IncomingCall* call) override;
    void onDeadline() override;
    void serve(IncomingCall& call) override;

  private:
    struct Pending {
        std::condition_variable done;
        bool finished = false;
        bool waiting = false;  // its caller waits for the read role or the reply
        status_t status = OK;
        std::vector<uint8_t>* reply = nullptr;
    };
    struct Exported {
        sp<hidl::base::V1_0::IBase> object;
        const InterfaceInfo* info;
        uint64_t sent;
    };
    struct Proxy {
        wp<hidl::base::V1_0::IBase> proxy;
        const hidl::base::V1_0::IBase* raw;
        uint32_t received;
    };
    // kMine: the reply of the caller's own call; kCall: a call, in `*call`.
    enum class ReadResult { kNothing, kHandled, kMine, kCall, kEnded };
    // What mArmed holds once the watch has fired and is disarmed.
    static constexpr uint32_t kFired = ~0u;

    // Whether this end is used by a process other than the one that made it (after fork).
    bool forked() const { return selfPid() != mOwner; }
    // Queues one message; OK, or DEAD_OBJECT once the connection has ended.
    status_t send(uint32_t callId, uint32_t handle, int32_t code, uint32_t flags,
                  const uint8_t* payload, size_t size);
    // Reads and handles one message; kNothing when none is there and `block` is false.
    ReadResult readOne(IncomingCall* call, const Pending* mine, bool block);
    // Answers or drops a message from a process that did not make the other end.
    void refuseForeign(const WireHeader& header, const ucred& sender);
    // Completes the pending call the reply answers; returns it, or null for a stray reply.
    const void* deliverReply(const WireHeader& header, std::vector<uint8_t>* payload);
    void receiveRelease(const WireHeader& header, const std::vector<uint8_t>& payload);
    void receiveOnewayDone(const std::vector<uint8_t>& payload);
    // Serves one call (two-way or one-way) on this thread.
    void serveOne(IncomingCall& call);
    // Whether the peer is over what it may hold here; under mLock.
    bool overLimitsLocked() const;
    // Bookkeeping of what is held, for this connection and the process; under mSendLock, and
    // under mLock, respectively.
    void noteOutgoingHeldLocked();
    void addQueuedLocked(size_t bytes);
    void dropQueuedLocked(size_t bytes);
    // Gives up the read role; under mLock.
    void releaseReadRoleLocked();
    // Re-arms the pool's watch and wakes one waiting caller, so that somebody reads again; under
    // mLock, while nobody holds the read role.
    void rearmLocked();
    void wakeWaiterLocked();
    uint32_t armEventsLocked();
    void die();
    // Reads for the caller of `pending` until its reply came, the connection ended or the peer
    // is over its limits.
    void readForReply(Pending* pending);

    const int mFd;
    const ucred mPeer;
    const pid_t mOwner;  // the process that made this end
    const uint64_t mId;
    const sp<hidl::base::V1_0::IBase> mRoot;
    const InterfaceInfo* const mRootInfo;

    std::mutex mSendLock;  // guards the send queue
    OutgoingQueue mOutgoing;
    std::atomic<size_t> mOutgoingHeld{0};  // mOutgoing.held(), readable without mSendLock
    bool mClosed = false;                  // the fd is closed; guarded by both mSendLock and mLock

    std::mutex mLock;   // guards everything below
    uint64_t mKey = 0;  // of the pool's watch; 0 while not watched
    bool mReading = false;
    bool mDead = false;
    bool mToldForeign = false;  // a foreign sender was logged
    uint32_t mArmed = kFired;   // the events the pool's watch is armed for
    size_t mQueuedCalls = 0;    // calls read by a caller, waiting for a runtime thread
    size_t mQueuedBytes = 0;    // what those and the waiting one-way calls hold
    uint32_t mNextCallId = 1;
    std::unordered_map<uint32_t, Pending*> mPending;
    uint32_t mNextHandle = 1;
    std::unordered_map<uint32_t, Exported> mExported;
    std::unordered_map<const hidl::base::V1_0::IBase*, uint32_t> mHandles;
    std::unordered_map<uint32_t, Proxy> mProxies;
    DeathLinkList mLinks;
    // One-way calls received: whether one is being served, and those waiting behind it.
    bool mOnewayBusy = false;
    std::deque<IncomingCall> mOnewayQueue;
    // One-way calls sent and not yet answered as served.
    size_t mOnewayCallsOut = 0;
    size_t mOnewayBytesOut = 0;
    // Message numbers whose completion deadline is set, oldest first.
    std::deque<uint64_t> mDeadlines;

    // The message being read; used by the read role's holder only (its number in mPartial).
    FrameReader mReader;
    std::atomic<uint64_t> mPartial{0};  // number of the message under way, 0 when none
};

}  // namespace details
}  // namespace host
}  // namespace hardware
}  // namespace android
