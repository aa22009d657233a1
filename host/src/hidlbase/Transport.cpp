// The transport between processes: connections over AF_UNIX SOCK_SEQPACKET sockets, the
// runtime threads that read them and serve incoming calls, serving a service on a socket of
// the runtime folder and connecting to one.
//
// Threads. Each connection has runtime threads of its own that read it, one message at a time
// (a message of several records is read whole under the connection's read lock). A thread that
// reads a call serves it itself, within the process's limit of calls at once (the thread pool
// size), and makes sure another thread goes on reading first, so that replies and further
// calls are read while it works. A reply goes to the thread waiting for it.
//
// Lifetime. Everything process-wide is allocated once and never destroyed: a death recipient
// may end the process with exit() on a runtime thread while other runtime threads still run,
// and nothing they use may be destroyed under them.

#define LOG_TAG "HidlTransport"

#include <errno.h>
#include <fcntl.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/HostTransport.h>
#include <host/RuntimeDir.h>
#include <log/log.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace android {
namespace hardware {
namespace host {

using ::android::hidl::base::V1_0::IBase;

namespace {

// Calls a process without a configured thread pool serves at once (its callbacks).
constexpr size_t kDefaultThreads = 4;
// How long a new client waits for the service's first message; a live service sends it at
// once, so this only bounds a wedged one.
constexpr int kHelloTimeoutMs = 5000;
constexpr size_t kMaxDescriptor = 256;

struct CallingContext {
    uint64_t clientId = 0;
    pid_t pid = 0;
};
thread_local CallingContext tCalling;

// The limit of calls served at once in this process.
class CallPermits {
  public:
    void configure(size_t count) {
        std::lock_guard<std::mutex> guard(mLock);
        mLimit = count > 0 ? count : 1;
        mChanged.notify_all();
    }
    void acquire() {
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait(lock, [this] { return mInUse < mLimit; });
        ++mInUse;
    }
    void release() {
        std::lock_guard<std::mutex> guard(mLock);
        --mInUse;
        mChanged.notify_one();
    }
    size_t limit() {
        std::lock_guard<std::mutex> guard(mLock);
        return mLimit;
    }

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    size_t mLimit = kDefaultThreads;
    size_t mInUse = 0;
};

struct Listener;

}  // namespace

class ConnectionImpl;

namespace {

struct Runtime {
    CallPermits permits;
    std::atomic<bool> poolConfigured{false};
    std::atomic<uint64_t> nextConnectionId{1};
    std::mutex lock;  // guards the members below
    std::vector<Listener*> listeners;
    // Proxies of remote services by socket path, so that getService gives the same proxy.
    std::map<std::string, std::pair<wp<IBase>, wp<ConnectionImpl>>> services;
};

Runtime& runtime() {
    static Runtime* const gRuntime = new Runtime;
    return *gRuntime;
}

std::string errnoText(int error) { return strerror(error); }

// An address for `path`; a path too long for sockaddr_un goes through /proc/self/fd and
// `*dirFd`, which the caller closes after use.
bool makeAddress(const std::string& path, sockaddr_un* address, socklen_t* length, int* dirFd) {
    *dirFd = -1;
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::string usable = path;
    if (usable.size() >= sizeof(address->sun_path)) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return false;
        *dirFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (*dirFd < 0) return false;
        usable = "/proc/self/fd/" + std::to_string(*dirFd) + path.substr(slash);
        if (usable.size() >= sizeof(address->sun_path)) {
            close(*dirFd);
            *dirFd = -1;
            errno = ENAMETOOLONG;
            return false;
        }
    }
    memcpy(address->sun_path, usable.c_str(), usable.size() + 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + usable.size() + 1);
    return true;
}

// Connects to the socket at `path`; -1 with errno set when nothing listens there.
int connectTo(const std::string& path) {
    sockaddr_un address;
    socklen_t length;
    int dirFd;
    if (!makeAddress(path, &address, &length, &dirFd)) return -1;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int error = errno;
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

// Only the same user, and root, may be served or trusted.
bool mayTalkTo(const ucred& peer) { return peer.uid == geteuid() || peer.uid == 0; }

}  // namespace

// One end of a connection to another process.
class ConnectionImpl : public Connection {
  public:
    ConnectionImpl(int fd, const ucred& peer, sp<IBase> root, const InterfaceInfo* rootInfo)
        : mFd(fd),
          mPeer(peer),
          mId(runtime().nextConnectionId.fetch_add(1)),
          mRoot(std::move(root)),
          mRootInfo(rootInfo) {}

    ~ConnectionImpl() override { close(mFd); }

    uint64_t id() const { return mId; }
    pid_t peerPid() const { return mPeer.pid; }

    void startReading() {
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mIdleReaders;
        }
        spawnReader();
    }

    status_t call(uint32_t handle, int32_t code, const WireWriter& request,
                  std::vector<uint8_t>* reply);
    status_t send(uint32_t callId, uint32_t handle, int32_t code, uint32_t flags,
                  const uint8_t* payload, size_t size);

    status_t exportObject(const sp<IBase>& object, const InterfaceInfo& info, uint32_t* handle);
    sp<IBase> proxyFor(uint32_t handle, const InterfaceInfo& info);
    void releaseProxy(uint32_t handle, const IBase* proxy);

    bool link(const sp<hidl_death_recipient>& recipient, uint64_t cookie, const wp<IBase>& who);
    bool unlink(const sp<hidl_death_recipient>& recipient);
    bool dead() {
        std::lock_guard<std::mutex> guard(mLock);
        return mDead;
    }
    // Ends the connection: the peer sees its end, and the readers here see it too.
    void hangUp() { shutdown(mFd, SHUT_RDWR); }

  private:
    struct Pending {
        std::condition_variable done;
        bool finished = false;
        status_t status = OK;
        std::vector<uint8_t>* reply = nullptr;
    };
    struct Exported {
        sp<IBase> object;
        const InterfaceInfo* info;
        uint64_t sent;
    };
    struct Proxy {
        wp<IBase> proxy;
        const IBase* raw;
        uint32_t received;
    };
    struct Link {
        wp<hidl_death_recipient> recipient;
        uint64_t cookie;
        wp<IBase> who;
    };

    void spawnReader() {
        sp<ConnectionImpl> self(this);
        std::thread([self] { self->readLoop(); }).detach();
    }
    void readLoop();
    // Reads one whole message into `header` and `payload`; false when the connection ended or
    // its framing is wrong.
    bool readMessage(WireHeader* header, std::vector<uint8_t>* payload);
    void serveCall(const WireHeader& header, const std::vector<uint8_t>& payload);
    void deliverReply(const WireHeader& header, std::vector<uint8_t>* payload);
    void receiveRelease(const WireHeader& header, const std::vector<uint8_t>& payload);
    void die();

    const int mFd;
    const ucred mPeer;
    const uint64_t mId;
    const sp<IBase> mRoot;
    const InterfaceInfo* const mRootInfo;

    std::mutex mSendLock;  // one message's records go out back to back
    std::mutex mReadLock;  // one message's records are read back to back

    std::mutex mLock;  // guards everything below
    bool mDead = false;
    uint32_t mNextCallId = 1;
    std::unordered_map<uint32_t, Pending*> mPending;
    uint32_t mNextHandle = 1;
    std::unordered_map<uint32_t, Exported> mExported;
    std::unordered_map<const IBase*, uint32_t> mHandles;
    std::unordered_map<uint32_t, Proxy> mProxies;
    std::vector<Link> mLinks;
    size_t mIdleReaders = 0;
};

status_t ConnectionImpl::send(uint32_t callId, uint32_t handle, int32_t code, uint32_t flags,
                              const uint8_t* payload, size_t size) {
    WireHeader header{callId, handle, code, flags, static_cast<uint32_t>(size), 0};
    std::lock_guard<std::mutex> guard(mSendLock);
    size_t sent = 0;
    bool first = true;
    while (first || sent < size) {
        iovec parts[2];
        int count = 0;
        size_t room = kRecordBytes;
        if (first) {
            parts[count++] = iovec{&header, sizeof(header)};
            room -= sizeof(header);
        }
        const size_t chunk = std::min(room, size - sent);
        if (chunk > 0) parts[count++] = iovec{const_cast<uint8_t*>(payload + sent), chunk};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t n;
        do {
            n = sendmsg(mFd, &message, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return DEAD_OBJECT;
        sent += chunk;
        first = false;
    }
    return OK;
}

status_t ConnectionImpl::call(uint32_t handle, int32_t code, const WireWriter& request,
                              std::vector<uint8_t>* reply) {
    if (request.size() > kMaxTransactionBytes) return FAILED_TRANSACTION;
    Pending pending;
    pending.reply = reply;
    uint32_t callId;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mDead) return DEAD_OBJECT;
        callId = mNextCallId++;
        if (mNextCallId == 0) mNextCallId = 1;
        mPending.emplace(callId, &pending);
    }
    const status_t sent = send(callId, handle, code, kWireCall, request.data(), request.size());
    std::unique_lock<std::mutex> lock(mLock);
    if (sent != OK && !pending.finished) {
        mPending.erase(callId);
        return sent;
    }
    pending.done.wait(lock, [&pending] { return pending.finished; });
    return pending.status;
}

bool ConnectionImpl::readMessage(WireHeader* header, std::vector<uint8_t>* payload) {
    thread_local std::vector<uint8_t> record(kRecordBytes);
    std::lock_guard<std::mutex> guard(mReadLock);
    size_t have = 0;
    bool first = true;
    for (;;) {
        ssize_t n;
        do {
            n = recv(mFd, record.data(), record.size(), MSG_TRUNC);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;  // the end of the connection
        const size_t size = static_cast<size_t>(n);
        if (size > record.size()) {
            ALOGE("connection %llu: a record of %zu bytes is over the limit; closing",
                  static_cast<unsigned long long>(mId), size);
            return false;
        }
        const uint8_t* bytes = record.data();
        size_t chunk = size;
        if (first) {
            if (size < sizeof(WireHeader)) {
                ALOGE("connection %llu: a message of %zu bytes has no header; closing",
                      static_cast<unsigned long long>(mId), size);
                return false;
            }
            memcpy(header, bytes, sizeof(WireHeader));
            if (header->payloadSize > kMaxTransactionBytes || header->flags > kWireHello) {
                ALOGE("connection %llu: a message with flags %u announces %u bytes; closing",
                      static_cast<unsigned long long>(mId), header->flags, header->payloadSize);
                return false;
            }
            payload->resize(header->payloadSize);
            bytes += sizeof(WireHeader);
            chunk -= sizeof(WireHeader);
            first = false;
        }
        if (chunk > payload->size() - have) {
            ALOGE("connection %llu: a message carries more than the %u bytes it announces; "
                  "closing",
                  static_cast<unsigned long long>(mId), header->payloadSize);
            return false;
        }
        if (chunk > 0) memcpy(payload->data() + have, bytes, chunk);
        have += chunk;
        if (have == payload->size()) return true;
        if (chunk == 0) {
            ALOGE("connection %llu: an empty record inside a message; closing",
                  static_cast<unsigned long long>(mId));
            return false;
        }
    }
}

void ConnectionImpl::readLoop() {
    std::vector<uint8_t> payload;
    for (;;) {
        WireHeader header;
        if (!readMessage(&header, &payload)) {
            die();
            return;
        }
        switch (header.flags) {
            case kWireReply:
                deliverReply(header, &payload);
                continue;
            case kWireRelease:
                receiveRelease(header, payload);
                continue;
            case kWireCall:
                break;
            default:
                ALOGE("connection %llu: unexpected message (flags %u); closing",
                      static_cast<unsigned long long>(mId), header.flags);
                hangUp();
                continue;
        }
        // Somebody must go on reading while this thread serves the call.
        bool spawn = false;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (--mIdleReaders == 0 && !mDead) {
                ++mIdleReaders;
                spawn = true;
            }
        }
        if (spawn) spawnReader();
        serveCall(header, payload);
        const size_t keep = runtime().permits.limit();
        std::lock_guard<std::mutex> guard(mLock);
        if (mIdleReaders >= keep || mDead) return;
        ++mIdleReaders;
    }
}

void ConnectionImpl::serveCall(const WireHeader& header, const std::vector<uint8_t>& payload) {
    sp<IBase> target;
    const InterfaceInfo* info = nullptr;
    if (header.handle == 0) {
        target = mRoot;
        info = mRootInfo;
    } else {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mExported.find(header.handle);
        if (found != mExported.end()) {
            target = found->second.object;
            info = found->second.info;
        }
    }
    thread_local WireWriter reply;
    reply.clear();
    status_t status;
    if (target == nullptr || info == nullptr) {
        ALOGW("connection %llu: call %u for unknown object %u",
              static_cast<unsigned long long>(mId), header.callId, header.handle);
        status = BAD_VALUE;
    } else if (header.code == kPingCode) {
        status = payload.empty() ? OK : BAD_VALUE;
    } else {
        WireReader in(payload.data(), payload.size());
        const CallingContext outer = tCalling;
        tCalling = CallingContext{mId, mPeer.pid};
        runtime().permits.acquire();
        status = info->dispatch(target, header.code, in, &reply, sp<Connection>(this));
        runtime().permits.release();
        tCalling = outer;
        if (status == BAD_VALUE) {
            ALOGW("connection %llu: call %u (method %d of %s): arguments refused",
                  static_cast<unsigned long long>(mId), header.callId, header.code,
                  info->descriptor);
        } else if (status == UNKNOWN_TRANSACTION) {
            ALOGW("connection %llu: call %u: unknown method %d of %s",
                  static_cast<unsigned long long>(mId), header.callId, header.code,
                  info->descriptor);
        }
    }
    if (status != OK) reply.clear();
    target.clear();
    (void)send(header.callId, 0, status, kWireReply, reply.data(), reply.size());
}

void ConnectionImpl::deliverReply(const WireHeader& header, std::vector<uint8_t>* payload) {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mPending.find(header.callId);
    if (found == mPending.end()) {
        ALOGW("connection %llu: reply to call %u, which was never made; dropped",
              static_cast<unsigned long long>(mId), header.callId);
        return;
    }
    Pending* pending = found->second;
    mPending.erase(found);
    pending->status = header.code;
    if (pending->reply != nullptr) pending->reply->swap(*payload);
    pending->finished = true;
    pending->done.notify_one();
}

void ConnectionImpl::receiveRelease(const WireHeader& header, const std::vector<uint8_t>& payload) {
    uint32_t count = 0;
    if (payload.size() != sizeof(count)) {
        ALOGW("connection %llu: malformed release of object %u; ignored",
              static_cast<unsigned long long>(mId), header.handle);
        return;
    }
    memcpy(&count, payload.data(), sizeof(count));
    sp<IBase> dropped;  // released after the lock
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mExported.find(header.handle);
    if (found == mExported.end() || count > found->second.sent) {
        ALOGW("connection %llu: release of object %u that was not sent so often; ignored",
              static_cast<unsigned long long>(mId), header.handle);
        return;
    }
    found->second.sent -= count;
    if (found->second.sent == 0) {
        dropped = std::move(found->second.object);
        mHandles.erase(dropped.get());
        mExported.erase(found);
    }
}

void ConnectionImpl::die() {
    std::vector<Link> links;
    std::unordered_map<uint32_t, Exported> exported;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mDead) return;
        mDead = true;
        for (auto& entry : mPending) {
            entry.second->status = DEAD_OBJECT;
            entry.second->finished = true;
            entry.second->done.notify_one();
        }
        mPending.clear();
        links.swap(mLinks);
        exported.swap(mExported);
        mHandles.clear();
    }
    hangUp();
    exported.clear();
    for (const Link& link : links) {
        sp<hidl_death_recipient> recipient = link.recipient.promote();
        if (recipient != nullptr) recipient->serviceDied(link.cookie, link.who);
    }
}

status_t ConnectionImpl::exportObject(const sp<IBase>& object, const InterfaceInfo& info,
                                      uint32_t* handle) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mDead) return DEAD_OBJECT;
    auto known = mHandles.find(object.get());
    if (known != mHandles.end()) {
        ++mExported[known->second].sent;
        *handle = known->second;
        return OK;
    }
    const uint32_t fresh = mNextHandle++;
    mExported.emplace(fresh, Exported{object, &info, 1});
    mHandles.emplace(object.get(), fresh);
    *handle = fresh;
    return OK;
}

sp<IBase> ConnectionImpl::proxyFor(uint32_t handle, const InterfaceInfo& info) {
    std::lock_guard<std::mutex> guard(mLock);
    auto found = mProxies.find(handle);
    if (found != mProxies.end()) {
        sp<IBase> existing = found->second.proxy.promote();
        if (existing != nullptr) {
            ++found->second.received;
            return existing;
        }
    }
    sp<IBase> made = info.makeProxy(sp<Connection>(this), handle);
    mProxies[handle] = Proxy{made, made.get(), 1};
    return made;
}

void ConnectionImpl::releaseProxy(uint32_t handle, const IBase* proxy) {
    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mProxies.find(handle);
        if (found == mProxies.end() || found->second.raw != proxy) return;
        count = found->second.received;
        mProxies.erase(found);
        if (mDead) return;
    }
    (void)send(0, handle, 0, kWireRelease, reinterpret_cast<const uint8_t*>(&count), sizeof(count));
}

bool ConnectionImpl::link(const sp<hidl_death_recipient>& recipient, uint64_t cookie,
                          const wp<IBase>& who) {
    if (recipient == nullptr) return false;
    std::lock_guard<std::mutex> guard(mLock);
    if (mDead) return false;
    mLinks.push_back(Link{recipient, cookie, who});
    return true;
}

bool ConnectionImpl::unlink(const sp<hidl_death_recipient>& recipient) {
    std::vector<Link> removed;  // released after the lock
    std::lock_guard<std::mutex> guard(mLock);
    bool found = false;
    for (auto it = mLinks.begin(); it != mLinks.end();) {
        if (it->recipient == recipient) {
            removed.push_back(std::move(*it));
            it = mLinks.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

// ---- proxies' side ----

namespace {

ConnectionImpl* impl(const sp<Connection>& connection) {
    return static_cast<ConnectionImpl*>(connection.get());
}

}  // namespace

status_t transact(const RemoteRef& remote, int32_t code, const WireWriter& request,
                  std::vector<uint8_t>* reply) {
    return impl(remote.connection)->call(remote.handle, code, request, reply);
}

status_t writeInterface(WireWriter* out, const sp<Connection>& connection, const sp<IBase>& object,
                        const InterfaceInfo& info) {
    if (object == nullptr) {
        out->writeUint32(0);
        return OK;
    }
    if (object->isRemote()) return BAD_VALUE;
    uint32_t handle = 0;
    const status_t status = impl(connection)->exportObject(object, info, &handle);
    if (status != OK) return status;
    out->writeUint32(handle);
    return OK;
}

bool readInterface(WireReader* in, const sp<Connection>& connection, const InterfaceInfo& info,
                   sp<IBase>* object) {
    uint32_t handle = 0;
    if (!in->readUint32(&handle)) return false;
    *object = handle == 0 ? nullptr : impl(connection)->proxyFor(handle, info);
    return true;
}

bool linkToDeath(const RemoteRef& remote, const sp<hidl_death_recipient>& recipient,
                 uint64_t cookie, const wp<IBase>& who) {
    return impl(remote.connection)->link(recipient, cookie, who);
}

bool unlinkToDeath(const RemoteRef& remote, const sp<hidl_death_recipient>& recipient) {
    return impl(remote.connection)->unlink(recipient);
}

status_t ping(const RemoteRef& remote) {
    WireWriter none;
    std::vector<uint8_t> reply;
    return impl(remote.connection)->call(remote.handle, kPingCode, none, &reply);
}

void releaseProxy(const RemoteRef& remote, const IBase* proxy) {
    impl(remote.connection)->releaseProxy(remote.handle, proxy);
}

bool isDead(const RemoteRef& remote) { return impl(remote.connection)->dead(); }

uint64_t callingClientId() { return tCalling.clientId; }
pid_t callingPid() { return tCalling.pid; }

std::string socketPath(const std::string& dir, const std::string& descriptor,
                       const std::string& name) {
    return dir + "/" + descriptor + "-" + name;
}

// ---- serving ----

namespace {

struct Listener {
    int fd = -1;
    std::string primary;
    std::vector<std::string> paths;
    dev_t device = 0;
    ino_t inode = 0;
    // Guarded by the runtime's lock.
    sp<IBase> service;
    const InterfaceInfo* info = nullptr;
};

void acceptLoop(Listener* listener) {
    for (;;) {
        const int fd = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                ALOGE("%s: accept: %s", listener->primary.c_str(), errnoText(errno).c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // Stopped: the listening socket was shut down. stopServing() gave up the listener
            // under the runtime's lock; taking it orders this after that.
            std::lock_guard<std::mutex> guard(runtime().lock);
            close(listener->fd);
            delete listener;
            return;
        }
        ucred peer{};
        if (!peerCredentials(fd, &peer)) {
            ALOGE("%s: cannot read the credentials of a new client (%s); refused",
                  listener->primary.c_str(), errnoText(errno).c_str());
            close(fd);
            continue;
        }
        if (!mayTalkTo(peer)) {
            ALOGE("%s: refused a client of uid %u (pid %d): only uid %u and root are served",
                  listener->primary.c_str(), static_cast<unsigned>(peer.uid),
                  static_cast<int>(peer.pid), static_cast<unsigned>(geteuid()));
            close(fd);
            continue;
        }
        sp<IBase> service;
        const InterfaceInfo* info;
        {
            std::lock_guard<std::mutex> guard(runtime().lock);
            service = listener->service;
            info = listener->info;
        }
        sp<ConnectionImpl> connection = new ConnectionImpl(fd, peer, service, info);
        const size_t length = strlen(info->descriptor);
        if (connection->send(0, 0, 0, kWireHello,
                             reinterpret_cast<const uint8_t*>(info->descriptor), length) != OK) {
            continue;  // the client left already
        }
        ALOGD("%s: client pid %d connected (connection %llu)", listener->primary.c_str(),
              static_cast<int>(peer.pid), static_cast<unsigned long long>(connection->id()));
        connection->startReading();
    }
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

void removeOwnPaths(const Listener& listener) {
    for (const std::string& path : listener.paths) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && st.st_dev == listener.device &&
            st.st_ino == listener.inode) {
            unlink(path.c_str());
        }
    }
}

}  // namespace

status_t serveService(const sp<IBase>& service, const InterfaceInfo& info,
                      const std::vector<std::string>& descriptors, const std::string& name) {
    Runtime& r = runtime();
    if (!r.poolConfigured.load()) return OK;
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

    std::lock_guard<std::mutex> guard(r.lock);
    for (Listener* listener : r.listeners) {
        if (listener->primary == paths[0]) {
            sp<IBase> previous = std::move(listener->service);
            listener->service = service;
            listener->info = &info;
            return OK;
        }
    }
    for (const std::string& path : paths) {
        if (!clearStale(path, &error)) {
            ALOGE("cannot serve %s/%s: %s", descriptors[0].c_str(), name.c_str(), error.c_str());
            return ALREADY_EXISTS;
        }
    }
    sockaddr_un address;
    socklen_t length;
    int dirFd;
    if (!makeAddress(paths[0], &address, &length, &dirFd)) {
        ALOGE("cannot serve on %s: %s", paths[0].c_str(), errnoText(errno).c_str());
        return BAD_VALUE;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    const int bindError = errno;
    if (dirFd >= 0) close(dirFd);
    struct stat st;
    ok = ok && chmod(paths[0].c_str(), 0600) == 0 && lstat(paths[0].c_str(), &st) == 0 &&
         listen(fd, 128) == 0;
    if (!ok) {
        ALOGE("cannot serve on %s: %s", paths[0].c_str(), errnoText(bindError).c_str());
        if (fd >= 0) {
            close(fd);
            unlink(paths[0].c_str());
        }
        return UNKNOWN_ERROR;
    }
    for (size_t i = 1; i < paths.size(); ++i) {
        if (link(paths[0].c_str(), paths[i].c_str()) != 0) {
            ALOGE("cannot serve on %s: %s", paths[i].c_str(), errnoText(errno).c_str());
        }
    }
    Listener* listener = new Listener;
    listener->fd = fd;
    listener->primary = paths[0];
    listener->paths = paths;
    listener->device = st.st_dev;
    listener->inode = st.st_ino;
    listener->service = service;
    listener->info = &info;
    r.listeners.push_back(listener);
    ALOGI("serving %s on %s", info.descriptor, paths[0].c_str());
    std::thread([listener] { acceptLoop(listener); }).detach();
    return OK;
}

void stopServing(const sp<IBase>& service) {
    std::vector<sp<IBase>> released;  // after the lock
    Runtime& r = runtime();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.listeners.begin(); it != r.listeners.end();) {
        Listener* listener = *it;
        if (listener->service.get() != service.get()) {
            ++it;
            continue;
        }
        removeOwnPaths(*listener);
        released.push_back(std::move(listener->service));
        // Wakes the accept thread, which closes the socket and frees the listener.
        shutdown(listener->fd, SHUT_RDWR);
        it = r.listeners.erase(it);
    }
}

// ---- connecting ----

namespace {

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

sp<IBase> getRemoteService(const std::string& descriptor, const std::string& name,
                           InterfaceLookup lookup) {
    std::string dir;
    std::string error;
    if (!::android::host::openRuntimeDir(&dir, &error)) {
        ALOGE("getService %s/%s: %s", descriptor.c_str(), name.c_str(), error.c_str());
        return nullptr;
    }
    const std::string path = socketPath(dir, descriptor, name);
    Runtime& r = runtime();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto found = r.services.find(path);
        if (found != r.services.end()) {
            sp<IBase> known = found->second.first.promote();
            sp<ConnectionImpl> connection = found->second.second.promote();
            if (known != nullptr && connection != nullptr && !connection->dead()) return known;
        }
    }
    const int fd = connectTo(path);
    if (fd < 0) {
        // ENOENT: nobody serves it; ECONNREFUSED: a socket left by a process that ended.
        if (errno != ENOENT && errno != ECONNREFUSED) {
            ALOGW("getService %s/%s: %s", descriptor.c_str(), name.c_str(),
                  errnoText(errno).c_str());
        }
        return nullptr;
    }
    ucred peer{};
    if (!peerCredentials(fd, &peer) || !mayTalkTo(peer)) {
        ALOGE("getService %s/%s: the socket's process (uid %u) is not of this user; not used",
              descriptor.c_str(), name.c_str(), static_cast<unsigned>(peer.uid));
        close(fd);
        return nullptr;
    }
    std::string served;
    const InterfaceInfo* info = nullptr;
    if (!readHello(fd, &served) || (info = lookup(served)) == nullptr) {
        ALOGE("getService %s/%s: the service did not introduce itself as a known interface",
              descriptor.c_str(), name.c_str());
        close(fd);
        return nullptr;
    }
    sp<ConnectionImpl> connection = new ConnectionImpl(fd, peer, nullptr, nullptr);
    sp<IBase> proxy = info->makeProxy(connection, 0);
    connection->startReading();
    std::lock_guard<std::mutex> guard(r.lock);
    r.services[path] = std::make_pair(wp<IBase>(proxy), wp<ConnectionImpl>(connection));
    return proxy;
}

// ---- thread pool ----

void configureThreadPool(size_t maxThreads) {
    runtime().permits.configure(maxThreads);
    runtime().poolConfigured.store(true);
}

}  // namespace host

void configureRpcThreadpool(size_t maxThreads, bool /*callerWillJoin*/) {
    host::configureThreadPool(maxThreads);
}

void joinRpcThreadpool() {
    // The runtime's own threads read the connections and serve the calls; the joining thread
    // only has to stay. pause() returns after each handled signal.
    for (;;) pause();
}

}  // namespace hardware
}  // namespace android
