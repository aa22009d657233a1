// The client side: connecting to a service that another process serves, reading its hello,
// and the cache of the proxies of remote services, so that getService gives the same proxy
// while its connection lives.

#define LOG_TAG "HidlTransport"

#include <errno.h>
#include <hidl/HostTransport.h>
#include <host/RuntimeDir.h>
#include <log/log.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "RpcConnection.h"
#include "RpcThreadpool.h"
#include "SocketAddress.h"

namespace android {
namespace hardware {
namespace host {

using ::android::hidl::base::V1_0::IBase;

namespace details {
namespace {

// How long a new client waits for the service's first message; a live service sends it at
// once, so this only bounds a wedged one.
constexpr int kHelloTimeoutMs = 5000;
constexpr size_t kMaxDescriptor = 256;

// Proxies of remote services by socket path. Never destroyed: proxies may go during exit.
struct ProxyCache {
    std::mutex lock;  // guards entries
    std::map<std::string, std::pair<wp<IBase>, wp<RpcConnection>>> entries;
};

ProxyCache& cache() {
    static ProxyCache* const gCache = new ProxyCache;
    return *gCache;
}

// The cached proxy of `path`, unless its connection has ended.
sp<IBase> cached(const std::string& path) {
    ProxyCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    auto found = c.entries.find(path);
    if (found == c.entries.end()) return nullptr;
    sp<IBase> known = found->second.first.promote();
    sp<RpcConnection> connection = found->second.second.promote();
    if (known == nullptr || connection == nullptr || connection->dead()) return nullptr;
    return known;
}

// Reads the service's first message: its most derived descriptor.
bool readHello(int fd, std::string* descriptor) {
    pollfd waiting{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&waiting, 1, kHelloTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    uint8_t record[sizeof(WireHeader) + kMaxDescriptor];
    ssize_t n;
    do {
        n = recv(fd, record, sizeof(record), MSG_TRUNC | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(sizeof(WireHeader)) || static_cast<size_t>(n) > sizeof(record)) {
        return false;
    }
    WireHeader header;
    memcpy(&header, record, sizeof(header));
    if (header.flags != kWireHello ||
        header.payloadSize != static_cast<size_t>(n) - sizeof(WireHeader)) {
        return false;
    }
    descriptor->assign(reinterpret_cast<const char*>(record + sizeof(WireHeader)),
                       header.payloadSize);
    return true;
}

}  // namespace
}  // namespace details

sp<IBase> getRemoteService(const std::string& descriptor, const std::string& name,
                           InterfaceLookup lookup) {
    std::string dir;
    std::string error;
    if (!::android::host::openRuntimeDir(&dir, &error)) {
        ALOGE("getService %s/%s: %s", descriptor.c_str(), name.c_str(), error.c_str());
        return nullptr;
    }
    const std::string path = socketPath(dir, descriptor, name);
    sp<IBase> known = details::cached(path);
    if (known != nullptr) return known;
    const int fd = details::connectTo(path);
    if (fd < 0) {
        // ENOENT: nobody serves it; ECONNREFUSED: a socket left by a process that ended.
        if (errno != ENOENT && errno != ECONNREFUSED) {
            ALOGW("getService %s/%s: %s", descriptor.c_str(), name.c_str(), strerror(errno));
        }
        return nullptr;
    }
    ucred peer{};
    if (!details::peerCredentials(fd, &peer) || !details::mayTalkTo(peer)) {
        ALOGE("getService %s/%s: the socket's process (uid %u) is not of this user; not used",
              descriptor.c_str(), name.c_str(), static_cast<unsigned>(peer.uid));
        close(fd);
        return nullptr;
    }
    std::string served;
    const InterfaceInfo* info = nullptr;
    if (!details::readHello(fd, &served) || (info = lookup(served)) == nullptr) {
        ALOGE("getService %s/%s: the service did not introduce itself as a known interface",
              descriptor.c_str(), name.c_str());
        close(fd);
        return nullptr;
    }
    if (!details::RpcThreadpool::get().start()) {
        ALOGE("getService %s/%s: no thread to serve the connection", descriptor.c_str(),
              name.c_str());
        close(fd);
        return nullptr;
    }
    sp<details::RpcConnection> connection = new details::RpcConnection(fd, peer, nullptr, nullptr);
    sp<IBase> proxy = info->makeProxy(connection, 0);
    if (!connection->start(/*closeWhenSilent=*/false)) return nullptr;
    details::ProxyCache& c = details::cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.entries[path] = std::make_pair(wp<IBase>(proxy), wp<details::RpcConnection>(connection));
    return proxy;
}

}  // namespace host
}  // namespace hardware
}  // namespace android
