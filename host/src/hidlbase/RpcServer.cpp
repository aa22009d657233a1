// The server side: serving a registered service on a socket of the runtime folder, accepting
// its clients, replacing a socket left by a process that ended.
//
// The server owns its listeners. Each is watched by the thread pool like a connection; the
// leading thread accepts without blocking, checks the client's credentials, greets it and hands
// the new connection to the pool.
//
// Descriptors. A serving process raises its soft limit of descriptors to the hard limit. Each
// listener keeps one descriptor in reserve: when accept fails for want of descriptors, it gives
// the reserve up to accept the newcomer and close it at once, so that a client fails fast
// instead of waiting in the backlog, and takes the reserve back.

#define LOG_TAG "HidlTransport"

#include <errno.h>
#include <fcntl.h>
#include <hidl/HostServing.h>
#include <host/RuntimeDir.h>
#include <log/log.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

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

using Clock = std::chrono::steady_clock;

// After accept failed for want of a descriptor or memory: how long the listener rests, and how
// often such failures are logged.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);
constexpr auto kAcceptLogInterval = std::chrono::seconds(10);
// Clients accepted in one turn before the leading thread looks at other sockets.
constexpr int kAcceptBatch = 32;

std::string errnoText(int error) { return strerror(error); }

int openReserve() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Raises the soft limit of descriptors to the hard one, once per process.
void raiseDescriptorLimit() {
    static const bool raised = [] {
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) {
            return true;
        }
        const rlim_t before = files.rlim_cur;
        files.rlim_cur = files.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
            ALOGW("cannot raise the limit of descriptors from %llu to %llu: %s",
                  static_cast<unsigned long long>(before),
                  static_cast<unsigned long long>(files.rlim_max), strerror(errno));
        }
        return true;
    }();
    (void)raised;
}

class Listener : public RefBase, public Watched {
  public:
    Listener(int fd, std::vector<std::string> paths, const struct stat& st, sp<IBase> service,
             const InterfaceInfo* info)
        : mFd(fd),
          mPaths(std::move(paths)),
          mDevice(st.st_dev),
          mInode(st.st_ino),
          mService(std::move(service)),
          mInfo(info),
          mReserve(openReserve()) {}
    ~Listener() override {
        if (mReserve >= 0) close(mReserve);
    }

    bool start() {
        std::lock_guard<std::mutex> guard(mLock);
        mKey = RpcThreadpool::get().watch(mFd, EPOLLIN, sp<RefBase>(this), this);
        return mKey != 0;
    }
    const std::string& primary() const { return mPaths[0]; }
    bool serves(const IBase* service) {
        std::lock_guard<std::mutex> guard(mLock);
        return mService.get() == service;
    }
    void replace(const sp<IBase>& service, const InterfaceInfo* info) {
        sp<IBase> previous;  // after the lock
        std::lock_guard<std::mutex> guard(mLock);
        previous = std::move(mService);
        mService = service;
        mInfo = info;
    }
    // Removes the sockets, stops accepting and closes the listening socket.
    void stop() {
        sp<IBase> previous;  // after the lock
        std::lock_guard<std::mutex> guard(mLock);
        if (mStopped) return;
        mStopped = true;
        removeOwnPaths();
        previous = std::move(mService);
        if (mKey != 0) RpcThreadpool::get().unwatch(mFd, mKey);
        close(mFd);
    }

    bool onReady(uint32_t events, IncomingCall* call) override;
    void onDeadline() override {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mStopped) RpcThreadpool::get().arm(mFd, mKey, EPOLLIN);
    }

  private:
    void removeOwnPaths() {
        for (const std::string& path : mPaths) {
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && st.st_dev == mDevice && st.st_ino == mInode) {
                unlink(path.c_str());
            }
        }
    }
    // Rests after accept failed for want of resources.
    void backOffLocked(int error);
    // Out of descriptors: accepts the next client on the reserve and closes it at once.
    // kFailed when the reserve cannot be used (the listener then rests).
    enum Refusal { kRefused, kNoneWaiting, kFailed };
    Refusal refuseOneLocked(int error);
    // Reports a failure of accept at most once per kAcceptLogInterval.
    void reportLocked(const char* what, int error);

    const int mFd;
    const std::vector<std::string> mPaths;
    const dev_t mDevice;
    const ino_t mInode;

    std::mutex mLock;  // guards the members below; held while accepting
    uint64_t mKey = 0;
    bool mStopped = false;
    sp<IBase> mService;
    const InterfaceInfo* mInfo;
    Clock::time_point mLastLogged{};
    unsigned mUnlogged = 0;
    int mReserve;  // a descriptor kept for refusing clients when none is left; -1 when lost
};

void Listener::reportLocked(const char* what, int error) {
    const Clock::time_point now = Clock::now();
    if (mLastLogged == Clock::time_point{} || now - mLastLogged >= kAcceptLogInterval) {
        if (mUnlogged > 0) {
            ALOGE("%s: accept: %s%s (and %u more times since the last report)", primary().c_str(),
                  errnoText(error).c_str(), what, mUnlogged);
        } else {
            ALOGE("%s: accept: %s%s", primary().c_str(), errnoText(error).c_str(), what);
        }
        mLastLogged = now;
        mUnlogged = 0;
    } else {
        ++mUnlogged;
    }
}

void Listener::backOffLocked(int error) {
    reportLocked("", error);
    RpcThreadpool::get().setDeadline(mKey, Clock::now() + kAcceptBackOff);
}

Listener::Refusal Listener::refuseOneLocked(int error) {
    if (mReserve < 0) mReserve = openReserve();
    if (mReserve < 0) return kFailed;
    close(mReserve);
    mReserve = -1;
    const int fd = accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
    const int acceptError = errno;
    if (fd >= 0) close(fd);
    mReserve = openReserve();
    if (fd < 0) {
        // accept fails for want of a descriptor before it looks for a client: maybe none waits.
        return acceptError == EAGAIN || acceptError == EWOULDBLOCK ? kNoneWaiting : kFailed;
    }
    reportLocked("; a new client was refused", error);
    return kRefused;
}

bool Listener::onReady(uint32_t /*events*/, IncomingCall* /*call*/) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopped) return false;
    for (int i = 0; i < kAcceptBatch; ++i) {
        const int fd = accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            if (error == EMFILE || error == ENFILE) {
                const Refusal refusal = refuseOneLocked(error);
                if (refusal == kRefused) continue;
                if (refusal == kNoneWaiting) break;
            }
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                backOffLocked(error);
                return false;  // not re-armed before the back-off has passed
            }
            if (error != EAGAIN && error != EWOULDBLOCK) {
                ALOGE("%s: accept: %s", primary().c_str(), errnoText(error).c_str());
            }
            break;
        }
        ucred peer{};
        if (!peerCredentials(fd, &peer)) {
            ALOGE("%s: cannot read the credentials of a new client (%s); refused",
                  primary().c_str(), errnoText(errno).c_str());
            close(fd);
            continue;
        }
        if (!mayTalkTo(peer)) {
            ALOGE("%s: refused a client of uid %u (pid %d): only uid %u and root are served",
                  primary().c_str(), static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid),
                  static_cast<unsigned>(geteuid()));
            close(fd);
            continue;
        }
        sp<RpcConnection> connection = new RpcConnection(fd, peer, mService, mInfo);
        if (!sendHello(fd, mInfo->descriptor) || !connection->start()) {
            continue;  // the client left already, or cannot be watched; closed with it
        }
        ALOGD("%s: client pid %d connected (connection %llu)", primary().c_str(),
              static_cast<int>(peer.pid), static_cast<unsigned long long>(connection->id()));
    }
    RpcThreadpool::get().arm(mFd, mKey, EPOLLIN);
    return false;
}

// Makes `path` free for a new socket: a socket that nobody serves any more is removed; false
// when a live process serves it or something else is in the way.
bool clearStale(const std::string& path, std::string* problem) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        *problem = "cannot examine " + path + ": " + errnoText(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        *problem = path + " exists and is not a socket";
        return false;
    }
    const int fd = connectTo(path);
    if (fd >= 0) {
        ucred peer{};
        const bool known = peerCredentials(fd, &peer);
        close(fd);
        *problem = path + " is served by a live process";
        if (known) *problem += " (pid " + std::to_string(peer.pid) + ")";
        return false;
    }
    if (errno != ECONNREFUSED) {
        *problem = "cannot probe " + path + ": " + errnoText(errno);
        return false;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        *problem = "cannot remove the stale socket " + path + ": " + errnoText(errno);
        return false;
    }
    ALOGI("removed the stale socket %s, left behind by a process that ended", path.c_str());
    return true;
}

// The server: the listeners of this process. Never destroyed, as the pool that watches them.
struct Server {
    std::mutex lock;  // guards listeners
    std::vector<sp<Listener>> listeners;
};

Server& server() {
    static Server* const gServer = new Server;
    return *gServer;
}

// Binds and links the sockets of `paths`; the listening fd, or -1 with `st` unset.
int bindPaths(const std::vector<std::string>& paths, struct stat* st) {
    sockaddr_un address;
    socklen_t length;
    int dirFd;
    if (!makeAddress(paths[0], &address, &length, &dirFd)) {
        ALOGE("cannot serve on %s: %s", paths[0].c_str(), errnoText(errno).c_str());
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Accepted sockets inherit SO_PASSCRED: every message of a client carries its sender.
    bool ok = fd >= 0 && passCredentials(fd) &&
              bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    int error = errno;
    if (dirFd >= 0) close(dirFd);
    if (ok) {
        ok = chmod(paths[0].c_str(), 0600) == 0 && lstat(paths[0].c_str(), st) == 0 &&
             listen(fd, 128) == 0;
        if (!ok) error = errno;
    }
    if (!ok) {
        ALOGE("cannot serve on %s: %s", paths[0].c_str(), errnoText(error).c_str());
        if (fd >= 0) {
            close(fd);
            unlink(paths[0].c_str());
        }
        return -1;
    }
    for (size_t i = 1; i < paths.size(); ++i) {
        if (link(paths[0].c_str(), paths[i].c_str()) != 0) {
            ALOGE("cannot serve on %s: %s", paths[i].c_str(), errnoText(errno).c_str());
        }
    }
    return fd;
}

}  // namespace
}  // namespace details

status_t serveService(const sp<IBase>& service, const InterfaceInfo& info,
                      const std::vector<std::string>& descriptors, const std::string& name) {
    details::RpcThreadpool& pool = details::RpcThreadpool::get();
    if (!pool.configured()) return OK;
    if (service == nullptr || descriptors.empty()) return BAD_VALUE;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        ALOGE("instance name \"%s\" cannot name a socket", name.c_str());
        return BAD_VALUE;
    }
    std::string dir;
    std::string error;
    if (!::android::host::openRuntimeDir(&dir, &error)) {
        ALOGE("cannot serve %s/%s: %s", descriptors[0].c_str(), name.c_str(), error.c_str());
        return UNKNOWN_ERROR;
    }
    std::vector<std::string> paths;
    for (const std::string& descriptor : descriptors) {
        if (descriptor == IBase::descriptor) continue;
        paths.push_back(socketPath(dir, descriptor, name));
    }
    if (paths.empty()) return BAD_VALUE;

    details::Server& s = details::server();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const sp<details::Listener>& listener : s.listeners) {
        if (listener->primary() == paths[0]) {
            listener->replace(service, &info);
            return OK;
        }
    }
    details::raiseDescriptorLimit();
    if (!pool.start()) {
        ALOGE("cannot serve %s/%s: no thread to serve it", descriptors[0].c_str(), name.c_str());
        return UNKNOWN_ERROR;
    }
    for (const std::string& path : paths) {
        if (!details::clearStale(path, &error)) {
            ALOGE("cannot serve %s/%s: %s", descriptors[0].c_str(), name.c_str(), error.c_str());
            return ALREADY_EXISTS;
        }
    }
    struct stat st {};
    const int fd = details::bindPaths(paths, &st);
    if (fd < 0) return UNKNOWN_ERROR;
    sp<details::Listener> listener = new details::Listener(fd, paths, st, service, &info);
    if (!listener->start()) {
        listener->stop();
        return UNKNOWN_ERROR;
    }
    s.listeners.push_back(listener);
    ALOGI("serving %s on %s", info.descriptor, paths[0].c_str());
    return OK;
}

void stopServing(const sp<IBase>& service) {
    std::vector<sp<details::Listener>> stopped;  // stopped after the lock
    {
        details::Server& s = details::server();
        std::lock_guard<std::mutex> guard(s.lock);
        for (auto it = s.listeners.begin(); it != s.listeners.end();) {
            if ((*it)->serves(service.get())) {
                stopped.push_back(std::move(*it));
                it = s.listeners.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const sp<details::Listener>& listener : stopped) listener->stop();
}

std::string socketPath(const std::string& dir, const std::string& descriptor,
                       const std::string& name) {
    return dir + "/" + descriptor + "-" + name;
}

}  // namespace host
}  // namespace hardware
}  // namespace android
