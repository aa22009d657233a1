// The other process of the cross-process tests: a library client in one of several roles, a
// small service of its own, or a peer of another user. Each role writes marker lines to
// standard output for the test to wait on, and ends with a status the test checks.
//
//   remote_peer transfers ROOT INDEX COUNT   COUNT downloads of ROOT/src.txt into
//                                            ROOT/out/c<INDEX>-<n>, at most 16 outstanding;
//                                            status 0 when every result came exactly once,
//                                            to this client, and nothing else came
//   remote_peer hold ROOT                    keeps transfers going against a paced service
//                                            until the service dies (the library then ends the
//                                            process with status 1); "in flight" once under way
//   remote_peer stall ROOT                   starts downloads and blocks inside the first
//                                            result's callback, after "delivering"
//   remote_peer serve THREADS                a service of its own (see EchoService), "ready"
//   remote_peer serve-starved THREADS        as serve, in a process that cannot start threads
//                                            once it serves (its pool stays as it started)
//   remote_peer serve-threadless             as serve, in a process that cannot start threads:
//                                            status 0 when registering fails
//   remote_peer serve-paths PATH             serves and stops its service on PATH (the socket's
//                                            path) in the ways the serving test names and prints
//                                            "result L": 'o' when all went right, else the
//                                            letter of the first step that did not
//   remote_peer threadless ROOT              a library client that cannot start threads: status
//                                            0 when initialize fails, and succeeds once threads
//                                            can be started again
//   remote_peer serve-other-user PATH        as uid/gid 65534, listens on PATH and greets each
//                                            client as the 1.2 service, "listening"
//   remote_peer other-user PATH              as uid/gid 65534 (files still reached as root),
//                                            connects to PATH and sends a ping; status 0 when
//                                            the service closes without a word, 1 when it
//                                            answers, 2 when the connection cannot be made

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/HostServiceManagement.h>
#include <hidl/HostTransport.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv_file_agent.h"

namespace {

namespace hal = ::vendor::ruv::hardware::kivsyshal;
using ::android::sp;
using ::android::hardware::Return;
using ::android::hardware::Void;
using namespace std::chrono_literals;

constexpr auto kBound = 120s;

void marker(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}

// ---- transfers ----

struct Tally {
    std::mutex lock;
    std::condition_variable changed;
    int index = 0;
    uint32_t count = 0;
    std::vector<bool> seen;
    uint32_t received = 0;
    uint32_t outstanding = 0;
    uint32_t wrong = 0;
};
Tally* const gTally = new Tally;

std::string destinationOf(int index, uint32_t transaction) {
    return "out/c" + std::to_string(index) + "-" + std::to_string(transaction);
}

void* tallyResult(void* p) {
    const kivfagent_result* r = static_cast<const kivfagent_result*>(p);
    std::lock_guard<std::mutex> guard(gTally->lock);
    const uint32_t id = r->transactionId;
    if (id < 1 || id > gTally->count || gTally->seen[id] || r->errorCode != 0 ||
        destinationOf(gTally->index, id) != r->text1) {
        fprintf(stderr, "unexpected result: transaction %u, errorCode %d, text1 %s\n", id,
                r->errorCode, r->text1);
        ++gTally->wrong;
    } else {
        gTally->seen[id] = true;
        ++gTally->received;
    }
    if (gTally->outstanding > 0) --gTally->outstanding;
    gTally->changed.notify_all();
    return nullptr;
}

int runTransfers(int index, uint32_t count) {
    {
        std::lock_guard<std::mutex> guard(gTally->lock);
        gTally->index = index;
        gTally->count = count;
        gTally->seen.assign(count + 1, false);
    }
    const kivfagent_init_params init = {static_cast<uint32_t>(index), "transfers", tallyResult};
    if (kivfagent_initialize(&init) != 0) return 3;
    for (uint32_t id = 1; id <= count; ++id) {
        {
            std::unique_lock<std::mutex> lock(gTally->lock);
            if (!gTally->changed.wait_for(lock, kBound, [] { return gTally->outstanding < 16; })) {
                return 4;
            }
            ++gTally->outstanding;
        }
        const std::string destination = destinationOf(index, id);
        kivfagent_transfer_params transfer{};
        transfer.text1 = "src.txt";
        transfer.text2 = destination.c_str();
        transfer.transactionId = id;
        const int rc = kivfagent_start_download(&transfer);
        if (rc != 0) {
            fprintf(stderr, "client %d: start %u answered %d\n", index, id, rc);
            return 5;
        }
    }
    std::unique_lock<std::mutex> lock(gTally->lock);
    const bool all = gTally->changed.wait_for(
            lock, kBound, [count] { return gTally->received + gTally->wrong >= count; });
    printf("client %d: %u results, %u wrong\n", index, gTally->received, gTally->wrong);
    fflush(stdout);
    return all && gTally->wrong == 0 && gTally->received == count ? 0 : 6;
}

// ---- hold ----

struct Progress {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t started = 0;
    uint64_t results = 0;
};
Progress* const gProgress = new Progress;

void* countResult(void*) {
    std::lock_guard<std::mutex> guard(gProgress->lock);
    ++gProgress->results;
    gProgress->changed.notify_all();
    return nullptr;
}

int runHold() {
    const kivfagent_init_params init = {1, "hold", countResult};
    if (kivfagent_initialize(&init) != 0) return 3;
    for (int t = 0; t < 4; ++t) {
        std::thread([t] {
            for (uint32_t i = 0; i < 200000; ++i) {
                const std::string destination =
                        "out/h" + std::to_string(t) + "-" + std::to_string(i);
                kivfagent_transfer_params transfer{};
                transfer.text1 = i % 2 == 0 ? "big.bin" : "src.txt";
                transfer.text2 = destination.c_str();
                transfer.transactionId = static_cast<uint32_t>(t * 1000000 + i);
                if (kivfagent_start_download(&transfer) == 0) {
                    std::lock_guard<std::mutex> guard(gProgress->lock);
                    ++gProgress->started;
                    gProgress->changed.notify_all();
                }
                if (i % 3 == 0) (void)kivfagent_cancel_download(&transfer);
            }
        }).detach();
    }
    // Under way once the service has taken transfers and results have come back.
    {
        std::unique_lock<std::mutex> lock(gProgress->lock);
        if (!gProgress->changed.wait_for(lock, kBound, [] {
                return gProgress->started >= 20 && gProgress->results >= 5;
            })) {
            return 4;
        }
    }
    marker("in flight");
    // Only the death of the service ends this process.
    std::mutex never;
    std::unique_lock<std::mutex> lock(never);
    std::condition_variable().wait_for(lock, kBound);
    return 7;
}

// ---- stall ----

std::atomic<bool> gStalled{false};

void* stallResult(void*) {
    if (!gStalled.exchange(true)) marker("delivering");
    std::mutex never;
    std::unique_lock<std::mutex> lock(never);
    std::condition_variable().wait_for(lock, kBound);
    return nullptr;
}

int runStall() {
    const kivfagent_init_params init = {2, "stall", stallResult};
    if (kivfagent_initialize(&init) != 0) return 3;
    for (uint32_t id = 1; id <= 8; ++id) {
        const std::string destination = "out/s-" + std::to_string(id);
        kivfagent_transfer_params transfer{};
        transfer.text1 = "src.txt";
        transfer.text2 = destination.c_str();
        transfer.transactionId = id;
        if (kivfagent_start_download(&transfer) != 0) return 4;
    }
    std::mutex never;
    std::unique_lock<std::mutex> lock(never);
    std::condition_variable().wait_for(lock, kBound);
    return 7;
}

// ---- serve ----

// Answers start with the transactionId; a start whose text1 is "results:N" also delivers N
// results (transactionId 1..N) from N threads; one whose text1 is "flood:N" delivers N results
// nobody asked for from 16 threads at once; one whose text1 is "meet:N" returns once N such
// calls are in the service at the same time; a cancel whose text1 is "block" never returns
// (after writing "blocked"); upload answers the number of bytes it got; initialize answers 1
// for a callback that is a proxy, 2 for a local one, 0 for none.
class EchoService : public hal::V1_2::IKivsyshal {
  public:
    Return<int32_t> kivfagent_upload_request_sys_hal(
            const hal::V1_0::YurnFileAgentUpload& upload) override {
        return static_cast<int32_t>(upload.data.size());
    }
    Return<int32_t> kivfagent_initialize_sys_hal(
            const hal::V1_0::YurnFileAgentInit& /*init*/,
            const sp<hal::V1_2::IKivsyshalCallback>& callback) override {
        std::lock_guard<std::mutex> guard(mLock);
        mCallback = callback;
        return callback == nullptr ? 0 : callback->isRemote() ? 1 : 2;
    }
    Return<int32_t> kivfagent_start_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest& request) override {
        const std::string text1 = request.text1;
        if (text1.rfind("meet:", 0) == 0) meet(atoi(text1.c_str() + 5));
        if (text1.rfind("flood:", 0) == 0) flood(atoi(text1.c_str() + 6));
        if (text1.rfind("results:", 0) == 0) {
            const int count = atoi(text1.c_str() + 8);
            sp<hal::V1_2::IKivsyshalCallback> callback;
            {
                std::lock_guard<std::mutex> guard(mLock);
                callback = mCallback;
            }
            for (int i = 1; i <= count && callback != nullptr; ++i) {
                std::thread([callback, i] {
                    hal::V1_1::YurnFileAgentResults_V1_1 results;
                    results.transactionId = static_cast<uint32_t>(i);
                    results.text1 = "result " + std::to_string(i);
                    results.httpResp = "HTTP/1.1 200 OK";
                    (void)callback->fagentCb_V1_1(results).isOk();
                }).detach();
            }
        }
        return static_cast<int32_t>(request.transactionId);
    }
    // Waits until `count` calls are inside at once (all of them then return), or for the bound.
    void meet(int count) {
        std::unique_lock<std::mutex> lock(mLock);
        const int round = mMeetRound;
        if (++mMeeting >= count) {
            mMeeting = 0;
            ++mMeetRound;
            mMet.notify_all();
            return;
        }
        mMet.wait_for(lock, kBound, [&] { return mMeetRound != round; });
    }
    Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest& request) override {
        if (request.text1 == "block") {
            marker("blocked");
            std::mutex never;
            std::unique_lock<std::mutex> lock(never);
            std::condition_variable().wait_for(lock, kBound);
        }
        return 0;
    }

  private:
    void flood(int count) {
        sp<hal::V1_2::IKivsyshalCallback> callback;
        {
            std::lock_guard<std::mutex> guard(mLock);
            callback = mCallback;
        }
        constexpr int kThreads = 16;
        for (int t = 0; t < kThreads && callback != nullptr; ++t) {
            std::thread([callback, t, count] {
                for (int i = t; i < count; i += kThreads) {
                    hal::V1_1::YurnFileAgentResults_V1_1 results;
                    results.transactionId = static_cast<uint32_t>(100000 + i);
                    results.text1 = "unasked";
                    (void)callback->fagentCb_V1_1(results).isOk();
                }
            }).detach();
        }
    }

    std::mutex mLock;
    sp<hal::V1_2::IKivsyshalCallback> mCallback;
    std::condition_variable mMet;
    int mMeeting = 0;
    int mMeetRound = 0;
};

int runServe(int threads, bool starved = false) {
    ::android::hardware::configureRpcThreadpool(static_cast<size_t>(threads), true);
    sp<EchoService> service = new EchoService();
    if (service->registerAsService("kivsyshal") != ::android::OK) return 3;
    if (starved) ::android::hardware::host::failThreadStarts(true);
    marker("ready");
    ::android::hardware::joinRpcThreadpool();
    return 0;
}

// ---- without threads ----

void* ignoreResult(void*) { return nullptr; }

int runThreadless() {
    ::android::hardware::host::failThreadStarts(true);
    const kivfagent_init_params init = {3, "threadless", ignoreResult};
    const int refused = kivfagent_initialize(&init);
    printf("initialize without threads: %d\n", refused);
    if (refused == 0) return 4;
    ::android::hardware::host::failThreadStarts(false);
    const int accepted = kivfagent_initialize(&init);
    printf("initialize with threads: %d\n", accepted);
    return accepted == 0 ? 0 : 5;
}

int runServeThreadless() {
    ::android::hardware::configureRpcThreadpool(4, true);
    ::android::hardware::host::failThreadStarts(true);
    sp<EchoService> service = new EchoService();
    const ::android::status_t status = service->registerAsService("kivsyshal");
    printf("register without threads: %d\n", static_cast<int>(status));
    return status != ::android::OK ? 0 : 4;
}

// ---- other user ----

int runOtherUser(const char* path) {
    // Another user for the service's credential check, with the file system still reached as
    // root, so that only the check can refuse the connection.
    if (setresgid(65534, 65534, 0) != 0 || setresuid(65534, 65534, 0) != 0) return 3;
    setfsuid(0);
    setfsgid(0);
    if (setfsuid(static_cast<uid_t>(-1)) != 0) return 3;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || strlen(path) >= sizeof(address.sun_path)) return 2;
    strcpy(address.sun_path, path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        fprintf(stderr, "connect: %s\n", strerror(errno));
        return 2;
    }
    ::android::hardware::host::WireHeader header{
            1, 0, ::android::hardware::host::kPingCode, ::android::hardware::host::kWireCall, 0, 0};
    (void)send(fd, &header, sizeof(header), MSG_NOSIGNAL);
    char buffer[512];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    return n <= 0 ? 0 : 1;
}

// A service socket held by another user: greets every client as the 1.2 service would.
int runServeOtherUser(const char* path) {
    if (setresgid(65534, 65534, 0) != 0 || setresuid(65534, 65534, 0) != 0) return 3;
    setfsuid(0);
    setfsgid(0);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || strlen(path) >= sizeof(address.sun_path)) return 2;
    strcpy(address.sun_path, path);
    unlink(path);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 8) != 0) {
        fprintf(stderr, "listen: %s\n", strerror(errno));
        return 2;
    }
    marker("listening");
    const std::string descriptor = hal::V1_2::IKivsyshal::descriptor;
    for (;;) {
        const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ::android::hardware::host::WireHeader header{0,
                                                     0,
                                                     0,
                                                     ::android::hardware::host::kWireHello,
                                                     static_cast<uint32_t>(descriptor.size()),
                                                     0};
        std::string hello(reinterpret_cast<const char*>(&header), sizeof(header));
        hello += descriptor;
        (void)send(client, hello.data(), hello.size(), MSG_NOSIGNAL);
    }
}

// ---- the socket's path ----

int openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

char servePaths(const std::string& path) {
    ::android::hardware::configureRpcThreadpool(2, /*callerWillJoin=*/false);
    const std::string descriptor = hal::V1_2::IKivsyshal::descriptor;
    sp<EchoService> service = new EchoService();
    // The first one starts the pool and its threads, which keep their descriptors.
    if (service->registerAsService("kivsyshal") != ::android::OK) return 'w';
    ::android::hardware::host::unregisterService(service);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return 'u';
    const int before = openDescriptors();
    if (service->registerAsService("kivsyshal") != ::android::OK) return 'w';
    ::android::hardware::host::unregisterService(service);
    if (openDescriptors() != before) return 'd';

    // A file in the way is no stale socket.
    const int file = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (file < 0) return 'e';
    close(file);
    if (service->registerAsService("kivsyshal") == ::android::OK) return 'n';
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 'r';
    if (::android::hardware::host::getService(descriptor, "kivsyshal") != nullptr) return 'k';
    unlink(path.c_str());

    // Another server's socket replaces this one's at the path.
    if (service->registerAsService("kivsyshal") != ::android::OK) return 'w';
    unlink(path.c_str());
    const int other = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    struct stat replaced {};
    if (other < 0 ||
        bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        lstat(path.c_str(), &replaced) != 0) {
        return 'e';
    }
    ::android::hardware::host::unregisterService(service);
    const bool kept = lstat(path.c_str(), &st) == 0 && st.st_ino == replaced.st_ino;
    close(other);
    unlink(path.c_str());
    return kept ? 'o' : 'p';
}

}  // namespace

int main(int argc, char** argv) {
    const std::string role = argc > 1 ? argv[1] : "";
    if (role == "transfers" && argc == 5) {
        if (chdir(argv[2]) != 0) return 2;
        return runTransfers(atoi(argv[3]), static_cast<uint32_t>(atoi(argv[4])));
    }
    if (role == "hold" && argc == 3) return runHold();
    if (role == "stall" && argc == 3) return runStall();
    if (role == "serve" && argc == 3) return runServe(atoi(argv[2]));
    if (role == "serve-starved" && argc == 3) return runServe(atoi(argv[2]), true);
    if (role == "serve-threadless" && argc == 2) return runServeThreadless();
    if (role == "threadless" && argc == 3) return runThreadless();
    if (role == "serve-paths" && argc == 3) {
        printf("result %c\n", servePaths(argv[2]));
        return 0;
    }
    // _exit: a leak checker at exit cannot inspect a process that changed its user.
    if (role == "other-user" && argc == 3) _exit(runOtherUser(argv[2]));
    if (role == "serve-other-user" && argc == 3) _exit(runServeOtherUser(argv[2]));
    fprintf(stderr,
            "usage: remote_peer transfers ROOT INDEX COUNT | hold ROOT | stall ROOT | "
            "serve THREADS | serve-starved THREADS | serve-threadless | serve-paths PATH | "
            "threadless "
            "ROOT | "
            "other-user PATH | serve-other-user PATH\n");
    return 2;
}
