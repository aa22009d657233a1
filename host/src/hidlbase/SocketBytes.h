#pragma once

// The bytes of a connection on its socket (internal to the transport): records that make up
// messages on the way in, with the credentials the kernel attached to each; the queue of what
// the socket did not take yet on the way out; the hello that greets a new client.
//
// Every socket of the transport has SO_PASSCRED set, so that each record received carries the
// pid and uid of the process that sent it, as the kernel saw it at that send.

#include <hidl/HostWireFormat.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

namespace android {
namespace hardware {
namespace host {
namespace details {

// Sets SO_PASSCRED on `fd`; false (errno set) when the socket refuses it.
bool passCredentials(int fd);

// Assembles messages from the records of one socket. Used by one thread at a time.
class FrameReader {
  public:
    enum class Result {
        kMessage,    // a whole message is in *header, *payload, *sender
        kPartial,    // a record of a message came; the rest has not yet
        kNone,       // nothing to read (only without `block`)
        kEnded,      // the peer closed its end, or the socket failed
        kBadFraming  // the peer broke the framing: error() says how; the connection must end
    };

    // Receives one record from `fd` and adds it to the message under way.
    Result read(int fd, bool block, WireHeader* header, std::vector<uint8_t>* payload,
                ucred* sender);

    // Whether a message has begun and not ended.
    bool inMessage() const { return mInMessage; }
    // Number of the message under way (counts from 1), for a bound on its completion.
    uint64_t messageNumber() const { return mMessages; }
    // Bytes held for the message under way.
    size_t held() const { return mPayload.capacity(); }
    // Why the last read returned kBadFraming.
    const std::string& error() const { return mError; }

  private:
    Result refuse(std::string why);

    bool mInMessage = false;
    uint64_t mMessages = 0;
    WireHeader mHeader{};
    ucred mSender{};
    std::vector<uint8_t> mPayload;
    std::string mError;
};

// Bytes that the socket did not take yet, record by record.
class OutgoingQueue {
  public:
    enum class Sent { kAll, kQueued, kFailed };
    // Sends the message (header and payload) as far as the socket takes it at once, when
    // nothing waits before it, and queues the rest: kQueued when something is left for flush
    // (the caller then watches the socket for room), kFailed when the socket failed for good
    // (the peer is gone).
    Sent send(int fd, const WireHeader& header, const uint8_t* payload, size_t size);
    // Sends what is queued as far as the socket takes it; false when the socket failed (the
    // queue is then dropped).
    bool flush(int fd);
    void clear();

    bool empty() const { return mRecords.empty(); }
    // What the queue holds in memory: each record's buffer and its bookkeeping.
    size_t held() const { return mHeld; }

  private:
    void push(const WireHeader* header, const uint8_t* bytes, size_t size);

    std::deque<std::vector<uint8_t>> mRecords;
    size_t mHeld = 0;
};

// Sends one record of `count` parts at once without blocking: its size, -1 with errno.
ssize_t sendRecord(int fd, const iovec* parts, int count);

// The hello: a server's first message to a new client, its most derived descriptor.
constexpr size_t kMaxHelloDescriptor = 256;
bool sendHello(int fd, const std::string& descriptor);
// Waits at most `timeoutMs` for the hello and reads it; `sender` gets its credentials. false
// for anything but a well-formed hello.
bool readHello(int fd, int timeoutMs, std::string* descriptor, ucred* sender);

}  // namespace details
}  // namespace host
}  // namespace hardware
}  // namespace android
