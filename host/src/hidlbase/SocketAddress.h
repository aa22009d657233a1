#pragma once

// Socket addressing and peer credentials: the only code of the transport that names a socket in
// the file system or asks the kernel who is at the other end.

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace android {
namespace hardware {
namespace host {
namespace details {

// An address for `path`; a path too long for sockaddr_un goes through /proc/self/fd and
// `*dirFd`, which the caller closes after use. false with errno set when it cannot be named.
bool makeAddress(const std::string& path, sockaddr_un* address, socklen_t* length, int* dirFd);

// Connects a new SOCK_SEQPACKET socket to `path`; -1 with errno set when nothing listens there.
int connectTo(const std::string& path);

// The credentials of the process at the other end of `fd`.
bool peerCredentials(int fd, ucred* credentials);

// Only the same user, and root, may be served or trusted.
bool mayTalkTo(const ucred& peer);

}  // namespace details
}  // namespace host
}  // namespace hardware
}  // namespace android
