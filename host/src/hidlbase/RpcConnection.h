#pragma once

// One connection to another process: the calls made over it and their replies, the objects
// exported on it and the proxies made of the peer's, its death links (internal to the
// transport).
//
// Reading. One thread at a time holds the connection's read role: a thread of the pool (when
// the socket is ready) or a thread waiting for a reply of its own, which reads the socket
// itself so that a call costs one wake-up. The holder delivers what it reads: replies to their
// callers, releases to the object table, calls to a runtime thread. Whoever gives up the role
// re-arms the pool's watch and wakes one waiting caller.
//
// Sending never blocks: a message that the socket cannot take at once waits in the
// connection's queue, which the pool flushes as the socket drains (also while a caller
// reads). So a peer that stops reading
// delays only what goes to it. While its queue is over kMaxQueuedBytes, or more than
// kMaxQueuedCalls of its calls wait for a thread, the connection is not read: the peer's
// further messages wait in its socket.
//
// Death. The end of the socket ends the connection: calls in flight and later ones get
// DEAD_OBJECT, the exported objects are dropped, the socket is closed and the death links are
// told. A link made after that fails (false), as binder's does for a dead object, and nobody is
// told: whoever links must drop what it keeps for that peer itself.

#include <hidl/HostTransport.h>
#include <hidl/HostWireFormat.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "DeathLinks.h"
#include "RpcThreadpool.h"

namespace android {
namespace hardware {
namespace host {
namespace details {

using ::android::hardware::details::DeathLink;
using ::android::hardware::details::DeathLinkList;
using ::android::hardware::details::notifyDeath;

class RpcConnection : public Connection, public Watched {
  public:
    // `root` (with `rootInfo`) is the object that the peer's calls for handle 0 reach: the
    // served service on a server's connection, null on a client's.
    RpcConnection(int fd, const ucred& peer, sp<hidl::base::V1_0::IBase> root,
                  const InterfaceInfo* rootInfo);
    ~RpcConnection() override;

    // Starts watching the socket in the pool. With `closeWhenSilent` the connection is closed
    // when the peer has sent nothing within kSilenceLimit. false when the pool cannot watch it.
    bool start(bool closeWhenSilent);

    uint64_t id() const { return mId; }
    pid_t peerPid() const { return mPeer.pid; }

    status_t call(uint32_t handle, int32_t code, const WireWriter& request,
                  std::vector<uint8_t>* reply);
    // Queues one message; OK, or DEAD_OBJECT once the connection has ended.
    status_t send(uint32_t callId, uint32_t handle, int32_t code, uint32_t flags,
                  const uint8_t* payload, size_t size);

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

    // Serves a call read from this connection, on a runtime thread.
    void serve(IncomingCall& call);

    bool onReady(uint32_t events, IncomingCall* call) override;
    void onDeadline() override;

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

    // Reads and handles one message; kNothing when none is there and `block` is false.
    ReadResult readOne(IncomingCall* call, const Pending* mine, bool block);
    bool readMessage(WireHeader* header, std::vector<uint8_t>* payload, bool block,
                     bool* wouldBlock);
    // Completes the pending call the reply answers; returns it, or null for a stray reply.
    const void* deliverReply(const WireHeader& header, std::vector<uint8_t>* payload);
    void receiveRelease(const WireHeader& header, const std::vector<uint8_t>& payload);
    // Sends what the queue holds, as far as the socket takes it; under mSendLock.
    void flushLocked();
    // Gives up the read role; under mLock.
    void releaseReadRoleLocked();
    // Re-arms the pool's watch and wakes one waiting caller, so that somebody reads again; under
    // mLock, while nobody holds the read role.
    void rearmLocked();
    uint32_t armEventsLocked();
    void die();
    // Reads for the caller of `pending` until its reply came, the connection ended or too many
    // calls wait for a thread.
    void readForReply(Pending* pending);

    const int mFd;
    const ucred mPeer;
    const uint64_t mId;
    const sp<hidl::base::V1_0::IBase> mRoot;
    const InterfaceInfo* const mRootInfo;

    std::mutex mSendLock;                        // guards the send queue
    std::deque<std::vector<uint8_t>> mOutgoing;  // records not yet taken by the socket
    size_t mOutgoingBytes = 0;
    bool mClosed = false;  // the fd is closed; guarded by both mSendLock and mLock

    std::atomic<bool> mHeardFrom{false};  // the peer sent a message

    std::mutex mLock;   // guards everything below
    uint64_t mKey = 0;  // of the pool's watch; 0 while not watched
    bool mReading = false;
    bool mDead = false;
    uint32_t mArmed = kFired;  // the events the pool's watch is armed for
    size_t mQueuedCalls = 0;   // of those, the ones waiting for a thread
    uint32_t mNextCallId = 1;
    std::unordered_map<uint32_t, Pending*> mPending;
    uint32_t mNextHandle = 1;
    std::unordered_map<uint32_t, Exported> mExported;
    std::unordered_map<const hidl::base::V1_0::IBase*, uint32_t> mHandles;
    std::unordered_map<uint32_t, Proxy> mProxies;
    DeathLinkList mLinks;

    // The message being read, of which not all records came yet; used by the read role's
    // holder only.
    bool mInMessage = false;
    WireHeader mReadHeader{};
    std::vector<uint8_t> mReadPayload;
    size_t mReadHave = 0;
};

}  // namespace details
}  // namespace host
}  // namespace hardware
}  // namespace android
