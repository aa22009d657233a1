// The bytes of a connection on its socket: framing of records into messages, the queue of what
// the socket did not take yet, the hello.

#include "SocketBytes.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace android {
namespace hardware {
namespace host {
namespace details {

namespace {

// What a queued record costs beyond its bytes: the deque's slot and the allocator's header.
constexpr size_t kRecordOverhead = 64;

union CredentialsControl {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(ucred))];
};

}  // namespace

bool passCredentials(int fd) {
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
}

FrameReader::Result FrameReader::refuse(std::string why) {
    mError = std::move(why);
    mInMessage = false;
    std::vector<uint8_t>().swap(mPayload);
    return Result::kBadFraming;
}

FrameReader::Result FrameReader::read(int fd, bool block, WireHeader* header,
                                      std::vector<uint8_t>* payload, ucred* sender) {
    // One record's buffer per thread: records are copied out of it at once.
    thread_local std::vector<uint8_t> record(kRecordBytes);
    iovec part{record.data(), record.size()};
    CredentialsControl control;
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    ssize_t n;
    do {
        n = recvmsg(fd, &message, MSG_TRUNC | MSG_CMSG_CLOEXEC | (block ? 0 : MSG_DONTWAIT));
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Result::kNone;
    if (n < 0) return Result::kEnded;
    // An empty record and the end of the connection both read as 0 bytes; only a record
    // carries its sender's credentials.
    const ucred* from = nullptr;
    bool other = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            from = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        } else {
            other = true;
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                // Descriptors a peer sent along are never used, and never kept.
                const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int passed;
                    memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                    close(passed);
                }
            }
        }
    }
    if (n == 0 && from == nullptr && !other) return Result::kEnded;
    const size_t size = static_cast<size_t>(n);
    if (size > record.size() || (message.msg_flags & MSG_TRUNC) != 0) {
        return refuse("a record of " + std::to_string(size) + " bytes is over the limit");
    }
    if ((message.msg_flags & MSG_CTRUNC) != 0 || other) {
        return refuse("a record came with something other than its sender's credentials");
    }
    if (from == nullptr) return refuse("a record came without its sender's credentials");
    const uint8_t* bytes = record.data();
    size_t chunk = size;
    if (!mInMessage) {
        if (size < sizeof(WireHeader)) {
            return refuse("a message of " + std::to_string(size) + " bytes has no header");
        }
        memcpy(&mHeader, bytes, sizeof(WireHeader));
        if (mHeader.payloadSize > kMaxTransactionBytes) {
            return refuse("a message announces " + std::to_string(mHeader.payloadSize) +
                          " bytes, over the limit");
        }
        if (mHeader.flags > kWireLastKind) {
            return refuse("a message of unknown kind " + std::to_string(mHeader.flags));
        }
        if (mHeader.reserved != 0) return refuse("a message header with its reserved word set");
        mSender = *from;
        mInMessage = true;
        ++mMessages;
        bytes += sizeof(WireHeader);
        chunk -= sizeof(WireHeader);
        // Held as it arrives, never as announced: a message left half-sent holds only what
        // came of it.
        mPayload.clear();
        mPayload.reserve(std::min<size_t>(mHeader.payloadSize, chunk));
    } else {
        if (chunk == 0) return refuse("an empty record inside a message");
        if (from->pid != mSender.pid || from->uid != mSender.uid) {
            return refuse("a message whose records come from two processes (pid " +
                          std::to_string(mSender.pid) + " and " + std::to_string(from->pid) + ")");
        }
    }
    if (chunk > mHeader.payloadSize - mPayload.size()) {
        return refuse("a message carries more than the " + std::to_string(mHeader.payloadSize) +
                      " bytes it announces");
    }
    mPayload.insert(mPayload.end(), bytes, bytes + chunk);
    if (mPayload.size() < mHeader.payloadSize) return Result::kPartial;
    mInMessage = false;
    *header = mHeader;
    *sender = mSender;
    payload->swap(mPayload);
    mPayload.clear();
    if (mPayload.capacity() > kRecordBytes) std::vector<uint8_t>().swap(mPayload);
    return Result::kMessage;
}

ssize_t sendRecord(int fd, const iovec* parts, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n;
    do {
        n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

void OutgoingQueue::push(const WireHeader* header, const uint8_t* bytes, size_t size) {
    std::vector<uint8_t> record;
    record.reserve((header != nullptr ? sizeof(*header) : 0) + size);
    if (header != nullptr) {
        const uint8_t* h = reinterpret_cast<const uint8_t*>(header);
        record.insert(record.end(), h, h + sizeof(*header));
    }
    record.insert(record.end(), bytes, bytes + size);
    mHeld += record.capacity() + kRecordOverhead;
    mRecords.push_back(std::move(record));
}

OutgoingQueue::Sent OutgoingQueue::send(int fd, const WireHeader& header, const uint8_t* payload,
                                        size_t size) {
    const size_t size0 = std::min(kRecordBytes - sizeof(header), size);
    size_t sent = 0;
    bool first = true;
    // Straight to the socket while nothing waits before this message and it takes it.
    if (mRecords.empty()) {
        while (first || sent < size) {
            iovec parts[2];
            int count = 0;
            size_t chunk;
            if (first) {
                parts[count++] = iovec{const_cast<WireHeader*>(&header), sizeof(header)};
                chunk = size0;
            } else {
                chunk = std::min(kRecordBytes, size - sent);
            }
            if (chunk > 0) parts[count++] = iovec{const_cast<uint8_t*>(payload + sent), chunk};
            if (sendRecord(fd, parts, count) < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return Sent::kFailed;
            }
            sent += chunk;
            first = false;
        }
        if (!first && sent >= size) return Sent::kAll;
    }
    // The rest waits in the queue, record by record.
    while (first || sent < size) {
        const size_t chunk = first ? size0 : std::min(kRecordBytes, size - sent);
        push(first ? &header : nullptr, payload + sent, chunk);
        sent += chunk;
        first = false;
    }
    return Sent::kQueued;
}

bool OutgoingQueue::flush(int fd) {
    while (!mRecords.empty()) {
        const std::vector<uint8_t>& record = mRecords.front();
        const iovec part{const_cast<uint8_t*>(record.data()), record.size()};
        if (sendRecord(fd, &part, 1) < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            clear();
            return false;
        }
        mHeld -= record.capacity() + kRecordOverhead;
        mRecords.pop_front();
    }
    // A deque keeps blocks it no longer needs; an empty queue gives them back.
    std::deque<std::vector<uint8_t>>().swap(mRecords);
    return true;
}

void OutgoingQueue::clear() {
    std::deque<std::vector<uint8_t>>().swap(mRecords);
    mHeld = 0;
}

bool sendHello(int fd, const std::string& descriptor) {
    if (descriptor.size() > kMaxHelloDescriptor) return false;
    const WireHeader header{0, 0, 0, kWireHello, static_cast<uint32_t>(descriptor.size()), 0};
    const iovec parts[2] = {{const_cast<WireHeader*>(&header), sizeof(header)},
                            {const_cast<char*>(descriptor.data()), descriptor.size()}};
    return sendRecord(fd, parts, 2) == static_cast<ssize_t>(sizeof(header) + descriptor.size());
}

bool readHello(int fd, int timeoutMs, std::string* descriptor, ucred* sender) {
    pollfd waiting{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&waiting, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    FrameReader reader;
    WireHeader header{};
    std::vector<uint8_t> payload;
    // A hello is one record: anything else is no hello.
    if (reader.read(fd, /*block=*/false, &header, &payload, sender) !=
                FrameReader::Result::kMessage ||
        header.flags != kWireHello || header.callId != 0 || header.handle != 0 ||
        header.code != 0 || payload.size() > kMaxHelloDescriptor) {
        return false;
    }
    descriptor->assign(payload.begin(), payload.end());
    return true;
}

}  // namespace details
}  // namespace host
}  // namespace hardware
}  // namespace android
