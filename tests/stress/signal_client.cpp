// The client process of the cross-process signal tests: a library client with calls in flight
// against the daemon that receives SIGTERM once or twice.
//
//   signal_client TARGET SIGNALS GAP_US
//
// TARGET says where each SIGTERM lands:
//   process  sent to the whole process: the system picks a thread that does not block it
//   sender   the thread that sends a large upload, in the middle of its send: the signal is
//            raised from the transport's hook while that thread holds the connection's send lock
//   reader   a runtime thread reading the connection (in recvmsg at that moment)
//   idle     sent to the whole process, with no calls in flight at all
//   callers  the first to one caller thread, the second to another one (signals of one kind
//            that are sent to a whole process close together may be merged into one)
// Caller threads cancel a download that does not exist (the service answers 404) and upload a
// large buffer to a refused destination (403), over and over; any other answer is a fault and
// writes "wrong answer" at once. SIGTERM's previous action is a handler of the client's own, so
// the end of the first signal's handling shows.
//
// With SIGNALS 1: after the first signal was handled the calls go on a little, then "calls kept
// their answers" and status 0. With SIGNALS 2 the second signal follows the first (after it was
// handled, or GAP_US microseconds after it was sent when GAP_US is not 0) and must end the
// process with status 1. Status 2 and 3 mean a hang: a first signal whose handling never ended,
// or a process still running long after its second signal.

#include <dirent.h>
#include <errno.h>
#include <hidl/HostTransport.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kiv_file_agent.h"

namespace {

constexpr int kCancelThreads = 3;
constexpr int kUploadBytes = 900 * 1024;  // under the transport's limit, over a socket buffer
constexpr int kHangBoundMs = 30000;
constexpr uint32_t kUnknownTransaction = 987654;
constexpr int32_t kNotFound = 404;
constexpr int32_t kForbidden = 403;
constexpr int kCallsAfterSignal = 20;  // per thread, after the first signal was handled

int gHandled[2] = {-1, -1};  // the client handler writes a byte to [1] for each signal
std::atomic<bool> gStop{false};
std::atomic<long> gCalls{0};
std::atomic<int> gWrong{0};

void clientHandler(int /*signo*/) {
    const int saved = errno;
    const char byte = 1;
    ssize_t ignored = write(gHandled[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void say(const char* text) {
    fprintf(stderr, "signal_client: %s\n", text);
    fflush(stderr);
}

pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void check(const char* what, int32_t answer, int32_t expected) {
    gCalls.fetch_add(1, std::memory_order_relaxed);
    if (answer != expected) {
        gWrong.fetch_add(1);
        fprintf(stderr, "signal_client: wrong answer to %s: %d instead of %d\n", what, answer,
                expected);
        fflush(stderr);
    }
}

std::atomic<pid_t> gCancellers[kCancelThreads];

void cancelUnknown(int index) {
    gCancellers[index] = threadId();
    kivfagent_transfer_params cancel = {};
    cancel.transactionId = kUnknownTransaction;
    cancel.text1 = "src.txt";
    while (!gStop.load(std::memory_order_relaxed)) {
        check("cancel", kivfagent_cancel_download(&cancel), kNotFound);
    }
}

std::vector<uint8_t>* const gUploadData = new std::vector<uint8_t>(kUploadBytes, 'u');
std::atomic<pid_t> gUploader{0};

void uploadRefused() {
    gUploader = threadId();
    kivfagent_upload_params upload = {};
    upload.data = gUploadData->data();
    upload.data_len = kUploadBytes;
    upload.text1 = "/absolute/refused";
    while (!gStop.load(std::memory_order_relaxed)) {
        check("upload", kivfagent_upload_request(&upload), kForbidden);
    }
}

// The number of the system call that thread `tid` of this process waits in, or -1.
long syscallOf(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    long number = -1;
    if (fscanf(file, "%ld", &number) != 1) number = -1;
    fclose(file);
    return number;
}

std::vector<pid_t> threads() {
    std::vector<pid_t> tids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') tids.push_back(static_cast<pid_t>(atoi(entry->d_name)));
        }
        closedir(tasks);
    }
    return tids;
}

// A thread that waits in `number` right now, looked for a bounded number of times; 0 if none.
pid_t threadIn(long number, const std::vector<pid_t>& among) {
    for (int attempt = 0; attempt < 20000; ++attempt) {
        for (const pid_t tid : among) {
            if (syscallOf(tid) == number) return tid;
        }
        usleep(50);
    }
    return 0;
}

// Signals asked for on the uploading thread and not raised yet. A send does not block, so the
// signal is raised there from within the send itself.
std::atomic<int> gSignalsInSend{0};

void raiseInsideUploadersSend() {
    const pid_t self = threadId();
    if (self != gUploader.load()) return;
    int wanted = gSignalsInSend.load();
    while (wanted > 0 && !gSignalsInSend.compare_exchange_weak(wanted, wanted - 1)) {
    }
    if (wanted > 0) syscall(SYS_tgkill, getpid(), self, SIGTERM);
}

// Sends signal `index` (0 or 1) of the run.
bool sendSignal(const std::string& target, int index) {
    if (target == "process" || target == "idle") return kill(getpid(), SIGTERM) == 0;
    if (target == "sender") {
        gSignalsInSend.fetch_add(1);
        return true;
    }
    pid_t tid = 0;
    if (target == "callers") {
        tid = gCancellers[index].load();
    } else if (target == "reader") {
        tid = threadIn(SYS_recvmsg, threads());
    }
    if (tid == 0) {
        say("no thread found in the call to interrupt");
        return false;
    }
    return syscall(SYS_tgkill, getpid(), tid, SIGTERM) == 0;
}

bool waitHandled() {
    struct pollfd fd = {gHandled[0], POLLIN, 0};
    int ready;
    do {
        ready = poll(&fd, 1, kHangBoundMs);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) return false;
    char byte;
    return read(gHandled[0], &byte, 1) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: signal_client process|callers|sender|reader|idle 1|2 GAP_US\n");
        return 64;
    }
    const std::string target = argv[1];
    const int signals = atoi(argv[2]);
    const int gapUs = atoi(argv[3]);

    if (pipe(gHandled) != 0) return 65;
    struct sigaction previous = {};
    previous.sa_handler = clientHandler;
    sigemptyset(&previous.sa_mask);
    sigaction(SIGTERM, &previous, nullptr);

    const kivfagent_init_params init = {3, "signal client", nullptr};
    if (kivfagent_initialize(&init) != 0) {
        say("initialization failed");
        return 66;
    }

    if (target == "sender") ::android::hardware::host::onSendLocked(raiseInsideUploadersSend);
    std::vector<std::thread> callers;
    if (target != "idle") {
        for (int i = 0; i < kCancelThreads; ++i) callers.emplace_back(cancelUnknown, i);
        callers.emplace_back(uploadRefused);
        const auto started = [] {
            for (const std::atomic<pid_t>& tid : gCancellers) {
                if (tid.load() == 0) return false;
            }
            return gUploader.load() != 0;
        };
        while (gCalls.load() < 50 || !started()) usleep(1000);
    }
    // This thread sends the signals and never takes one: the system picks another.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    say("in flight");

    if (!sendSignal(target, 0)) _exit(67);
    if (signals == 2 && gapUs != 0) {
        usleep(static_cast<useconds_t>(gapUs));
    } else if (!waitHandled()) {
        say("the first signal's handling never ended");
        _exit(2);
    }
    if (signals == 2) {
        if (!sendSignal(target, 1)) _exit(67);
        // The library ends the process; still running after the bound is a hang.
        for (int second = 0; second < kHangBoundMs / 1000; ++second) sleep(1);
        say("still running after the second signal");
        _exit(3);
    }

    const long before = gCalls.load();
    const long wanted = before + kCallsAfterSignal * static_cast<long>(callers.size());
    for (int waited = 0; !callers.empty() && gCalls.load() < wanted; waited += 1) {
        if (waited > kHangBoundMs) {
            say("calls stopped after the signal");
            _exit(2);
        }
        usleep(1000);
    }
    gStop = true;
    for (std::thread& caller : callers) caller.join();
    if (gWrong.load() != 0) _exit(4);
    say("calls kept their answers");
    _exit(0);
}
