// Socket addressing and peer credentials.

#include "SocketAddress.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "SocketBytes.h"

namespace android {
namespace hardware {
namespace host {
namespace details {

bool makeAddress(const std::string& path, sockaddr_un* address, socklen_t* length, int* dirFd) {
    *dirFd = -1;
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::string usable = path;
    // The path needs room for its terminating NUL as well, so a path exactly as long as sun_path
    // is already too long: with Linux's 108 bytes, 107 characters still fit directly.
    if (usable.size() >= sizeof(address->sun_path)) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            errno = ENAMETOOLONG;
            return false;
        }
        *dirFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (*dirFd < 0) return false;
        // The descriptor stands in for the whole directory part, so only the last component still
        // counts towards the length. With descriptor 7, a 120-character path ending in "/calls"
        // becomes "/proc/self/fd/7/calls", 21 characters.
        usable = "/proc/self/fd/" + std::to_string(*dirFd) + path.substr(slash);
        if (usable.size() >= sizeof(address->sun_path)) {
            close(*dirFd);
            *dirFd = -1;
            // Set after close, which may itself change errno.
            errno = ENAMETOOLONG;
            return false;
        }
    }
    memcpy(address->sun_path, usable.c_str(), usable.size() + 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + usable.size() + 1);
    return true;
}

int connectTo(const std::string& path) {
    sockaddr_un address;
    socklen_t length;
    int dirFd;
    if (!makeAddress(path, &address, &length, &dirFd)) return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int error = errno;
    // Before connect, so that even the service's hello carries its sender's credentials.
    if (fd >= 0 && !passCredentials(fd)) {
        error = errno;
        close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        int rc;
        do {
            rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
        } while (rc != 0 && errno == EINTR);
        error = errno;
        if (rc != 0) {
            close(fd);
            if (dirFd >= 0) close(dirFd);
            errno = error;
            return -1;
        }
    }
    if (dirFd >= 0) close(dirFd);
    errno = error;
    return fd;
}

bool peerCredentials(int fd, ucred* credentials) {
    socklen_t length = sizeof(*credentials);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, credentials, &length) == 0 &&
           length == sizeof(*credentials);
}

bool mayTalkTo(const ucred& peer) { return peer.uid == geteuid() || peer.uid == 0; }

}  // namespace details
}  // namespace host
}  // namespace hardware
}  // namespace android
