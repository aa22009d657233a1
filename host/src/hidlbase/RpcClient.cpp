// The client side: connecting to a service that another process serves, reading its hello,
// and the cache of the proxies of remote services, so that getService gives the same proxy
// while its connection lives.

#define LOG_TAG "HidlTransport"

#include <errno.h>
#include <hidl/HostServing.h>
#include <hidl/HostTransportTesting.h>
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
#include "SocketBytes.h"

namespace android {
namespace hardware {
namespace host {

using ::android::hidl::base::V1_0::IBase;

namespace details {
namespace {

// How long a new client waits for the service's first message; a live service sends it at
// once, so this only bounds a wedged one.
constexpr int kHelloTimeoutMs = 5000;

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
    ucred greeter{};
    const InterfaceInfo* info = nullptr;
    if (!details::readHello(fd, details::kHelloTimeoutMs, &served, &greeter) ||
        greeter.pid != peer.pid || !details::mayTalkTo(greeter) ||
        (info = lookup(served)) == nullptr) {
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
    if (!connection->start()) return nullptr;
    details::ProxyCache& c = details::cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.entries[path] = std::make_pair(wp<IBase>(proxy), wp<details::RpcConnection>(connection));
    return proxy;
}

bool connectToSelf(const sp<IBase>& rootA, const InterfaceInfo* infoA, const sp<IBase>& rootB,
                   const InterfaceInfo* infoB, RemoteRef* toA, RemoteRef* toB) {
    if (!details::RpcThreadpool::get().start()) return false;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
    ucred self{};
    if (!details::passCredentials(fds[0]) || !details::passCredentials(fds[1]) ||
        !details::peerCredentials(fds[0], &self)) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    sp<details::RpcConnection> a = new details::RpcConnection(fds[0], self, rootA, infoA);
    sp<details::RpcConnection> b = new details::RpcConnection(fds[1], self, rootB, infoB);
    if (!a->start() || !b->start()) {
        a->hangUp();
        return false;
    }
    *toA = RemoteRef{b, 0};
    *toB = RemoteRef{a, 0};
    return true;
}

}  // namespace host
}  // namespace hardware
}  // namespace android
