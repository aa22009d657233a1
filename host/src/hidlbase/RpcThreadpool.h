#pragma once

// The threads that serve a process's incoming calls (internal to the transport).
//
// At most `limit()` runtime threads serve calls: n from configureRpcThreadpool, 4 when it was
// never called; the thread that joins the pool is one of them. They are started as work needs
// them, never per message. Idle ones wait together in one epoll set that holds every watched
// socket (connections and listeners), so an idle connection costs no thread; each watch is
// one-shot, so the kernel hands a ready socket to one thread. The thread that reads a call
// serves it itself (one wake-up per call), and starts another thread first when no other is
// left waiting. When every thread is busy nobody reads, and new messages wait in their sockets.
//
// A call can also be read by a thread that does not serve calls (a caller reading its own
// reply); it is queued here, and the first free runtime thread serves it.
//
// Beside the pool the process has one thread of its own for the transport: the death-notice
// thread (DeathLinks.h).

#include <hidl/HostWireFormat.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <chrono>
#include <vector>

namespace android {
namespace hardware {
namespace host {
namespace details {

class Watched;

// A call read from a connection, to be served on a runtime thread.
struct IncomingCall {
    sp<RefBase> keep;           // keeps `server` alive until the call is served
    Watched* server = nullptr;  // serves it (the connection it came from)
    WireHeader header{};
    std::vector<uint8_t> payload;
    pid_t senderPid = 0;  // as the kernel attached them to the message
    uid_t senderUid = 0;
    bool queued = false;  // read by a caller and queued, not by a thread of the pool
};

// Something whose socket the pool watches; its owner keeps it alive while it is watched.
class Watched {
  public:
    // The socket is ready (epoll `events`); called on a thread of the pool, which the object
    // must never block. Returns true, with `*call` filled, when it read a call that this thread
    // is to serve. Watches are one-shot: the object re-arms itself.
    virtual bool onReady(uint32_t events, IncomingCall* call) = 0;
    // A deadline set with RpcThreadpool::setDeadline passed.
    virtual void onDeadline() {}
    // Serves a call that onReady read, or that was queued with RpcThreadpool::queueCall, on a
    // runtime thread.
    virtual void serve(IncomingCall& /*call*/) {}

  protected:
    ~Watched() = default;
};

class RpcThreadpool {
  public:
    static RpcThreadpool& get();

    void configure(size_t threads);
    bool configured() const;
    size_t limit();

    // Makes sure a thread of the pool runs and the death-notice thread runs. false, with an
    // error line, when neither a thread of the pool nor that thread can be started.
    bool start();

    // Starts watching `fd` for `events` (one-shot) and returns the key of the watch, 0 when
    // epoll refuses it. `keep` holds `watched` alive until unwatch.
    uint64_t watch(int fd, uint32_t events, const sp<RefBase>& keep, Watched* watched);
    // Re-arms the watch `key` of `fd` for `events` (0: only the end of the socket). The caller
    // makes sure `fd` is still open and watched.
    void arm(int fd, uint64_t key, uint32_t events);
    // Stops watching `fd` and drops the reference taken by watch; before `fd` is closed.
    void unwatch(int fd, uint64_t key);
    // Calls onDeadline of the watch `key` once `when` has passed (on a thread of the pool).
    void setDeadline(uint64_t key, std::chrono::steady_clock::time_point when);

    // Queues a call read by a thread that does not serve calls.
    void queueCall(IncomingCall call);

    // Makes the calling thread one of the pool's; never returns.
    [[noreturn]] void join();

  private:
    RpcThreadpool();
    struct State;
    State* const mState;
};

}  // namespace details
}  // namespace host
}  // namespace hardware
}  // namespace android
