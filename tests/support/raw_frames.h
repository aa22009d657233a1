#pragma once

// Messages of the host transport written and read by hand, for peers that play one end of a
// connection without the transport (tests) and for the raw baseline of the benchmarks. Every
// wait has a bound of its own, given by the caller.

#include <errno.h>
#include <hidl/HostWireFormat.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kivraw {

using ::android::hardware::host::kRecordBytes;
using ::android::hardware::host::WireHeader;

// What receive gives at the end of the connection or when its bound passed.
constexpr uint32_t kNoMessage = 99;

struct Message {
    WireHeader header{};
    std::string payload;
};

inline std::string bytesOf(const void* data, size_t size) {
    return std::string(static_cast<const char*>(data), size);
}

inline std::string int32Bytes(int32_t value) { return bytesOf(&value, sizeof(value)); }

// A header and its payload, as one message's bytes.
inline std::string frame(const WireHeader& header, const std::string& payload) {
    return bytesOf(&header, sizeof(header)) + payload;
}

// A message whose header announces `payload`'s size.
inline std::string message(uint32_t callId, uint32_t handle, int32_t code, uint32_t kind,
                           const std::string& payload = std::string()) {
    return frame(WireHeader{callId, handle, code, kind, static_cast<uint32_t>(payload.size()), 0},
                 payload);
}

// Sends `bytes` as one record; whether the socket took all of it.
inline bool sendRecord(int fd, const std::string& bytes, int flags = 0) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags) ==
           static_cast<ssize_t>(bytes.size());
}

// Sends `bytes` as records of at most kRecordBytes, as the transport splits a long message.
inline bool sendRecords(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += kRecordBytes) {
        if (!sendRecord(fd, bytes.substr(at, std::min(kRecordBytes, bytes.size() - at)))) {
            return false;
        }
    }
    return true;
}

// The next message of one record; header.flags kNoMessage at the end or after `boundMs`.
inline Message receive(int fd, int boundMs) {
    Message m;
    m.header.flags = kNoMessage;
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, boundMs) != 1) return m;
    std::vector<char> buffer(kRecordBytes + 1);
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(sizeof(WireHeader))) return m;
    memcpy(&m.header, buffer.data(), sizeof(m.header));
    m.payload.assign(buffer.data() + sizeof(m.header), static_cast<size_t>(n) - sizeof(m.header));
    return m;
}

// The next message that is not of kind `skipped` (a release, say).
inline Message receiveSkipping(int fd, int boundMs, uint32_t skipped) {
    for (;;) {
        Message m = receive(fd, boundMs);
        if (m.header.flags != skipped) return m;
    }
}

// Whether the other end closes `fd` within `boundMs`, reading and dropping whatever comes first.
inline bool closedByPeer(int fd, int boundMs) {
    std::vector<char> buffer(kRecordBytes + 1);
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, boundMs) != 1) return false;
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

// A SOCK_SEQPACKET connection to the socket at `path`; -1 (errno set) when it cannot be made.
inline int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace kivraw
