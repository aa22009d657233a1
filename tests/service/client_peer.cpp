// A library client in another process, for the tests of how the daemon keeps its clients apart.
// Each role writes marker lines to standard output for the test to wait on and ends with a
// status the test checks; SIGUSR1 is the test's signal to go on where a role waits for it.
//
//   client_peer transfers ROOT NAME COUNT   COUNT downloads of ROOT/src.txt into
//                                           ROOT/out/NAME-<n>, at most 8 outstanding; status 0
//                                           when every result came exactly once, with errorCode
//                                           0, and nothing else came
//   client_peer block ROOT NAME COUNT       the same downloads, all started at once; the first
//                                           result's callback writes "delivering" and blocks
//                                           until SIGUSR1, then every result must come as above
//   client_peer queue ROOT NAME COUNT       COUNT downloads of ROOT/big.bin into
//                                           ROOT/out/NAME-<n>, all accepted, then "queued"; waits
//                                           to be killed
//   client_peer cancel-own ROOT             downloads big.bin into out/held (transaction 1) and
//                                           src.txt into out/seven (transaction 7), "queued";
//                                           on SIGUSR1 cancels transaction 1; status 0 when the
//                                           cancel answered 0, 1 came back cancelled and 7 done
//   client_peer fill ROOT NAME              downloads of src.txt into out/NAME-<n>, one after
//                                           another, until one is answered 503; the first
//                                           result's callback blocks until SIGUSR1, so that none
//                                           is reported meanwhile; writes "full after N" (N the
//                                           accepted ones); status 0 when after the release all
//                                           N results came with errorCode 0
//   client_peer many COUNT                  COUNT client processes, forked from this one, each
//                                           initialized and registered; "registered COUNT" once
//                                           all are; on SIGUSR1 they end, and so does this one
//                                           (status 0 when every one had registered)
//   client_peer pid-reuse DAEMON ROOT       in a pid namespace of its own (its /proc mounted
//                                           in a mount namespace of its own): runs the daemon
//                                           DAEMON over ROOT (two workers, held chunks); a client
//                                           registers, starts a held download (transaction 1),
//                                           forks a child that keeps its socket, and exits; a
//                                           newcomer given the same pid (ns_last_pid) registers,
//                                           cancels transaction 1 and downloads src.txt as 7;
//                                           status 0 when the cancel was not found, the newcomer
//                                           got its own result only and the first client's
//                                           download still ran; 77 when no pid namespace can
//                                           be made here

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv_file_agent.h"

namespace {

using namespace std::chrono_literals;

// Only against a hang: no role takes nearly as long when it works.
constexpr auto kBound = 120s;

constexpr int kCancelled = 499;

void marker(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}

struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::string name;
    uint32_t count = 0;
    std::vector<bool> seen;
    uint32_t received = 0;
    uint32_t wrong = 0;
    uint32_t outstanding = 0;
    bool released = false;
    bool blockFirst = false;
    bool blocked = false;
    // Every result by transaction id, for cancel-own.
    std::map<uint32_t, int32_t> codes;
};
// Never destroyed: results may still come while the process ends.
State* const gState = new State;

std::string destinationOf(const std::string& name, uint32_t id) {
    return "out/" + name + "-" + std::to_string(id);
}

// SIGUSR1 is taken by one thread with sigwait; every thread started later inherits the mask.
void startReleaseWatch() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        std::lock_guard<std::mutex> guard(gState->lock);
        gState->released = true;
        gState->changed.notify_all();
    }).detach();
}

bool waitForRelease() {
    std::unique_lock<std::mutex> lock(gState->lock);
    return gState->changed.wait_for(lock, kBound, [] { return gState->released; });
}

void* tallyResult(void* p) {
    const kivfagent_result* r = static_cast<const kivfagent_result*>(p);
    std::unique_lock<std::mutex> lock(gState->lock);
    if (gState->blockFirst && !gState->blocked) {
        gState->blocked = true;
        marker("delivering");
        gState->changed.wait_for(lock, kBound, [] { return gState->released; });
    }
    const uint32_t id = r->transactionId;
    gState->codes[id] = r->errorCode;
    if (id < 1 || id > gState->count || gState->seen[id] || r->errorCode != 0 ||
        destinationOf(gState->name, id) != r->text1) {
        fprintf(stderr, "unexpected result: transaction %u, errorCode %d, text1 %s\n", id,
                r->errorCode, r->text1);
        ++gState->wrong;
    } else {
        gState->seen[id] = true;
        ++gState->received;
    }
    if (gState->outstanding > 0) --gState->outstanding;
    gState->changed.notify_all();
    return nullptr;
}

bool initialize(const char* root, const std::string& name, uint32_t count) {
    if (chdir(root) != 0) return false;
    {
        std::lock_guard<std::mutex> guard(gState->lock);
        gState->name = name;
        gState->count = count;
        gState->seen.assign(count + 1, false);
    }
    const kivfagent_init_params init = {0, "client_peer", tallyResult};
    return kivfagent_initialize(&init) == 0;
}

int startDownload(const char* source, const std::string& destination, uint32_t id) {
    kivfagent_transfer_params transfer{};
    transfer.text1 = source;
    transfer.text2 = destination.c_str();
    transfer.transactionId = id;
    const int rc = kivfagent_start_download(&transfer);
    if (rc != 0) fprintf(stderr, "start %u answered %d\n", id, rc);
    return rc;
}

int awaitAll() {
    std::unique_lock<std::mutex> lock(gState->lock);
    const bool all = gState->changed.wait_for(
            lock, kBound, [] { return gState->received + gState->wrong >= gState->count; });
    printf("%s: %u results, %u wrong\n", gState->name.c_str(), gState->received, gState->wrong);
    fflush(stdout);
    return all && gState->wrong == 0 && gState->received == gState->count ? 0 : 6;
}

int runTransfers(const char* root, const std::string& name, uint32_t count, uint32_t window) {
    if (!initialize(root, name, count)) return 3;
    for (uint32_t id = 1; id <= count; ++id) {
        {
            std::unique_lock<std::mutex> lock(gState->lock);
            if (!gState->changed.wait_for(lock, kBound,
                                          [window] { return gState->outstanding < window; })) {
                return 4;
            }
            ++gState->outstanding;
        }
        if (startDownload("src.txt", destinationOf(name, id), id) != 0) return 5;
    }
    return awaitAll();
}

int runQueue(const char* root, const std::string& name, uint32_t count) {
    if (!initialize(root, name, count)) return 3;
    for (uint32_t id = 1; id <= count; ++id) {
        if (startDownload("big.bin", destinationOf(name, id), id) != 0) return 5;
    }
    marker("queued");
    std::unique_lock<std::mutex> lock(gState->lock);
    gState->changed.wait_for(lock, kBound, [] { return false; });
    return 7;
}

int runCancelOwn(const char* root) {
    if (!initialize(root, "unused", 0)) return 3;
    if (startDownload("big.bin", "out/held", 1) != 0) return 5;
    if (startDownload("src.txt", "out/seven", 7) != 0) return 5;
    marker("queued");
    if (!waitForRelease()) return 4;
    kivfagent_transfer_params transfer{};
    transfer.transactionId = 1;
    const int rc = kivfagent_cancel_download(&transfer);
    std::unique_lock<std::mutex> lock(gState->lock);
    const bool both = gState->changed.wait_for(lock, kBound, [] {
        return gState->codes.count(1) == 1 && gState->codes.count(7) == 1;
    });
    printf("cancel %d, results %d and %d\n", rc, both ? gState->codes[1] : -1,
           both ? gState->codes[7] : -1);
    fflush(stdout);
    return both && rc == 0 && gState->codes[1] == kCancelled && gState->codes[7] == 0 ? 0 : 6;
}

int runFill(const char* root, const std::string& name) {
    // Far more than any share: a share that is never full ends the role with status 5.
    constexpr uint32_t kMost = 100000;
    gState->blockFirst = true;
    if (!initialize(root, name, kMost)) return 3;
    uint32_t accepted = 0;
    for (;;) {
        if (accepted == kMost) return 5;
        kivfagent_transfer_params transfer{};
        const std::string destination = destinationOf(name, accepted + 1);
        transfer.text1 = "src.txt";
        transfer.text2 = destination.c_str();
        transfer.transactionId = accepted + 1;
        const int rc = kivfagent_start_download(&transfer);
        if (rc == 503) break;
        if (rc != 0) {
            fprintf(stderr, "start %u answered %d\n", accepted + 1, rc);
            return 5;
        }
        ++accepted;
    }
    printf("full after %u\n", accepted);
    fflush(stdout);
    if (!waitForRelease()) return 4;
    std::unique_lock<std::mutex> lock(gState->lock);
    gState->count = accepted;
    lock.unlock();
    return awaitAll();
}

// Light clients: processes forked from this one before it started any thread, each with the
// library initialized and nothing else to do.
int runMany(uint32_t count) {
    sigset_t release;
    sigemptyset(&release);
    sigaddset(&release, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &release, nullptr);
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return 3;
    std::vector<pid_t> children;
    for (uint32_t i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            close(hold[1]);
            const kivfagent_init_params init = {0, "light", tallyResult};
            const char ok = kivfagent_initialize(&init) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char end;
            // The end of the hold: the parent has closed it.
            while (read(hold[0], &end, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    close(ready[1]);
    close(hold[0]);
    uint32_t registered = 0;
    uint32_t answered = 0;
    char ok;
    while (answered < children.size() && read(ready[0], &ok, 1) == 1) {
        ++answered;
        if (ok == 'y') ++registered;
    }
    printf("registered %u\n", registered);
    fflush(stdout);
    int signal = 0;
    sigwait(&release, &signal);
    close(hold[1]);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    return registered == count ? 0 : 6;
}

// The pid that the first client and the newcomer of pid-reuse are given in their namespace.
constexpr pid_t kReusedPid = 100;

bool setLastPid(pid_t last) {
    const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string text = std::to_string(last);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// The daemon's partial files in ROOT/out.
size_t partialsIn(const std::string& out) {
    size_t count = 0;
    if (DIR* dir = opendir(out.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (strncmp(entry->d_name, ".kivsyshal-partial.", 19) == 0) ++count;
        }
        closedir(dir);
    }
    return count;
}

int reapedStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The first client: registered, with a download under way, and a child that keeps the
// connection open after this process has ended.
[[noreturn]] void runFirstClient(const char* root, int hold) {
    if (getpid() != kReusedPid) _exit(20);
    if (!initialize(root, "first", 1)) _exit(3);
    if (startDownload("big.bin", "out/held", 1) != 0) _exit(5);
    const pid_t keeper = fork();
    if (keeper < 0) _exit(4);
    if (keeper == 0) {
        char end;
        while (read(hold, &end, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    _exit(0);
}

// The newcomer with the first client's pid: a client of its own.
[[noreturn]] void runNewcomer(const char* root) {
    if (getpid() != kReusedPid) {
        fprintf(stderr, "newcomer got pid %d, not %d\n", getpid(), kReusedPid);
        _exit(21);
    }
    if (!initialize(root, "newcomer", 7)) _exit(3);
    kivfagent_transfer_params transfer{};
    transfer.transactionId = 1;
    const int cancel = kivfagent_cancel_download(&transfer);
    if (startDownload("src.txt", "out/newcomer-7", 7) != 0) _exit(5);
    std::unique_lock<std::mutex> lock(gState->lock);
    const bool got = gState->changed.wait_for(lock, kBound, [] { return gState->codes.count(7); });
    // A wrong result (the first client's) arrives first when it is sent here at all.
    const bool onlyOwn = gState->codes.size() == 1 && got && gState->codes[7] == 0;
    fprintf(stderr, "newcomer: cancel of 1 answered %d; %zu results, own %s\n", cancel,
            gState->codes.size(), got ? "came" : "missing");
    _exit(cancel != 0 && onlyOwn ? 0 : 6);
}

// The namespace's first process: the daemon, then the two clients, one after the other.
int runPidReuseInit(const char* daemonPath, const char* root) {
    signal(SIGALRM, [](int) { _exit(9); });
    alarm(static_cast<unsigned>(kBound.count()));
    // A /proc of this namespace, in a mount namespace of its own: what a process reads there of
    // itself (its threads, say) then names it as getpid() does.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        perror("mount /proc");
        return 77;
    }
    int out[2];
    int hold[2];
    if (pipe(out) != 0 || pipe(hold) != 0) return 3;
    const pid_t daemon = fork();
    if (daemon < 0) return 3;
    if (daemon == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        close(hold[1]);
        execl(daemonPath, daemonPath, "--root", root, "--threads", "2", "--chunk-delay", "3600000",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char c;
    while (text.find("kivsyshald: ready") == std::string::npos && read(out[0], &c, 1) == 1) {
        text += c;
    }
    if (text.find("kivsyshald: ready") == std::string::npos) return 8;

    if (!setLastPid(kReusedPid - 1)) {
        perror("ns_last_pid");
        return 77;
    }
    const pid_t first = fork();
    if (first < 0) return 3;
    if (first == 0) runFirstClient(root, hold[0]);
    close(hold[0]);
    const int firstStatus = reapedStatus(first);
    if (firstStatus != 0) {
        fprintf(stderr, "first client ended with %d\n", firstStatus);
        return 10;
    }
    // The download was accepted; its worker makes the partial file a moment later.
    const std::string outDir = std::string(root) + "/out";
    for (int waited = 0; partialsIn(outDir) != 1; ++waited) {
        if (waited == 60000) {
            fprintf(stderr, "no partial file of the first client's download within 60 s\n");
            return 11;
        }
        usleep(1000);
    }

    if (!setLastPid(kReusedPid - 1)) return 77;
    const pid_t newcomer = fork();
    if (newcomer < 0) return 3;
    if (newcomer == 0) runNewcomer(root);
    const int newcomerStatus = reapedStatus(newcomer);
    // The first client's download is still under way: the newcomer neither cancelled it nor
    // withdrew its registration.
    const size_t partials = partialsIn(outDir);
    fprintf(stderr, "pid-reuse: newcomer ended with %d, %zu partial files\n", newcomerStatus,
            partials);
    close(hold[1]);
    kill(daemon, SIGTERM);
    const int daemonStatus = reapedStatus(daemon);
    if (daemonStatus != 0) fprintf(stderr, "daemon ended with %d\n", daemonStatus);
    return newcomerStatus == 0 && partials == 1 && daemonStatus == 0 ? 0 : 12;
}

[[noreturn]] void runPidReuse(const char* daemonPath, const char* root) {
    if (unshare(CLONE_NEWPID) != 0) {
        perror("unshare(CLONE_NEWPID)");
        _exit(77);
    }
    const pid_t init = fork();
    if (init < 0) _exit(3);
    if (init == 0) _exit(runPidReuseInit(daemonPath, root));
    // Without the exit handlers: a thread this process started now would be born in the new
    // namespace, where a leak checker's thread cannot stop this process.
    _exit(reapedStatus(init));
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread is started: its children are forked.
    if (argc == 3 && strcmp(argv[1], "many") == 0) {
        return runMany(static_cast<uint32_t>(atoi(argv[2])));
    }
    if (argc == 4 && strcmp(argv[1], "pid-reuse") == 0) runPidReuse(argv[2], argv[3]);
    startReleaseWatch();
    const std::string role = argc > 1 ? argv[1] : "";
    const uint32_t count = argc > 4 ? static_cast<uint32_t>(atoi(argv[4])) : 0;
    if (role == "transfers" && argc == 5) return runTransfers(argv[2], argv[3], count, 8);
    if (role == "block" && argc == 5) {
        gState->blockFirst = true;
        return runTransfers(argv[2], argv[3], count, count);
    }
    if (role == "queue" && argc == 5) return runQueue(argv[2], argv[3], count);
    if (role == "cancel-own" && argc == 3) return runCancelOwn(argv[2]);
    if (role == "fill" && argc == 4) return runFill(argv[2], argv[3]);
    fprintf(stderr,
            "usage: client_peer transfers|block|queue ROOT NAME COUNT | cancel-own ROOT | "
            "fill ROOT NAME | many COUNT | pid-reuse DAEMON ROOT\n");
    return 2;
}
