// The instances that are served: those registered in this process, and those that live
// processes serve in the runtime folder.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <hidl/HostInstances.h>
#include <hidl/HostServiceManagement.h>
#include <hidl/ServiceManagement.h>
#include <host/RuntimeDir.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

namespace android {
namespace hardware {
namespace host {

namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `text` is "package@major.minor::Interface".
bool isDescriptor(const std::string& text) {
    const size_t at = text.find('@');
    const size_t colons = text.find("::");
    if (at == 0 || at == std::string::npos || colons == std::string::npos || colons < at + 4) {
        return false;
    }
    for (size_t i = 0; i < at; ++i) {
        if (!isNameChar(text[i]) && text[i] != '.') return false;
    }
    const std::string version = text.substr(at + 1, colons - at - 1);
    const size_t dot = version.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == version.size()) return false;
    for (size_t i = 0; i < version.size(); ++i) {
        if (i != dot && (version[i] < '0' || version[i] > '9')) return false;
    }
    if (colons + 2 == text.size()) return false;
    for (size_t i = colons + 2; i < text.size(); ++i) {
        if (!isNameChar(text[i])) return false;
    }
    return true;
}

// Splits a socket's file name, "<descriptor>-<instance>", at the first '-' after the
// interface's name (which has none).
bool parseSocketName(const std::string& leaf, std::string* descriptor, std::string* name) {
    const size_t colons = leaf.find("::");
    if (colons == std::string::npos) return false;
    const size_t dash = leaf.find('-', colons);
    if (dash == std::string::npos || dash + 1 == leaf.size()) return false;
    *descriptor = leaf.substr(0, dash);
    *name = leaf.substr(dash + 1);
    return isDescriptor(*descriptor);
}

// The process that serves the socket `leaf` of the folder open as `dirFd`: true with its pid
// when a live process of this user or root listens there.
bool probe(int dirFd, const std::string& leaf, pid_t* server) {
    sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + leaf;
    if (path.size() >= sizeof(address.sun_path)) return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    ucred peer{};
    socklen_t size = sizeof(peer);
    const bool known = rc == 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                       size == sizeof(peer);
    close(fd);
    // Another user's socket is no service of ours: the transport would not use it either.
    if (!known || (peer.uid != geteuid() && peer.uid != 0)) return false;
    *server = peer.pid;
    return true;
}

}  // namespace

bool listServedInstances(std::vector<ServedInstance>* instances, std::string* error) {
    instances->clear();
    std::string dir;
    if (!::android::host::openRuntimeDir(&dir, error)) return false;
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        *error = "cannot open the runtime folder " + dir + ": " + strerror(errno);
        return false;
    }
    const int listFd = dup(dirFd);
    DIR* entries = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (entries == nullptr) {
        *error = "cannot list the runtime folder " + dir + ": " + strerror(errno);
        if (listFd >= 0) close(listFd);
        close(dirFd);
        return false;
    }
    while (const dirent* entry = readdir(entries)) {
        const std::string leaf = entry->d_name;
        ServedInstance instance;
        struct stat st;
        if (!parseSocketName(leaf, &instance.descriptor, &instance.name) ||
            fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
            !probe(dirFd, leaf, &instance.server)) {
            continue;
        }
        instances->push_back(std::move(instance));
    }
    closedir(entries);
    close(dirFd);
    std::sort(instances->begin(), instances->end(),
              [](const ServedInstance& a, const ServedInstance& b) {
                  return std::tie(a.descriptor, a.name) < std::tie(b.descriptor, b.name);
              });
    return true;
}

}  // namespace host

std::vector<std::string> getAllHalInstanceNames(const std::string& descriptor) {
    std::vector<std::string> names = host::registeredInstances(descriptor);
    std::vector<host::ServedInstance> served;
    std::string error;
    // An unusable runtime folder serves nothing; the transport logs why when it is used.
    if (host::listServedInstances(&served, &error)) {
        for (const host::ServedInstance& instance : served) {
            if (instance.descriptor == descriptor) names.push_back(instance.name);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace hardware
}  // namespace android
