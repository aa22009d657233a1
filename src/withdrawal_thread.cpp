#define LOG_TAG "kiv_file_hidl"

#include "withdrawal_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "connection.h"

using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit;

namespace kivfagent {

namespace {

// Outcomes of the last withdrawals, by number modulo kSlots: the number in the upper half, 1 in
// the lowest bit after a transport failure. Only one handler waits at a time (the library lock
// orders them), so a few slots are plenty; more than one keeps a late answer from being taken for
// the answer of the next withdrawal.
constexpr uint32_t kSlots = 16;
std::atomic<uint64_t> gOutcomes[kSlots];
static_assert(std::atomic<uint64_t>::is_always_lock_free, "handlers read the outcomes");

std::atomic<uint32_t> gLastNumber{0};

// The handler's ends of the two pipes, -1 while no thread runs. Written with
// gKivSysHalFileAgentLock held (and by the fork handler, in a child with one thread).
std::atomic<int> gRequestWrite{-1};
std::atomic<int> gDoneRead{-1};
// The thread's ends.
int gRequestRead = -1;
int gDoneWrite = -1;
bool gForkHandlerRegistered = false;  // guarded by gKivSysHalFileAgentLock

uint64_t packOutcome(uint32_t number, bool failed) {
    return (static_cast<uint64_t>(number) << 32) | (failed ? 1u : 0u);
}

bool sendWithdrawal() {
    // Holds a reference of its own, kept from one withdrawal to the next, like every caller of
    // the service without the library lock.
    IKivsyshal* service = acquireService();
    if (service == nullptr) {
        return false;
    }
    try {
        // An empty record without a callback object withdraws the registration.
        return service->kivfagent_initialize_sys_hal(YurnFileAgentInit(), nullptr).isOk();
    } catch (...) {
        return false;
    }
}

bool readNumber(int fd, uint32_t* number) {
    auto* bytes = reinterpret_cast<char*>(number);
    size_t have = 0;
    while (have < sizeof(*number)) {
        const ssize_t n = read(fd, bytes + have, sizeof(*number) - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        have += static_cast<size_t>(n);
    }
    return true;
}

void* withdrawalLoop(void* /*unused*/) {
    const int requests = gRequestRead;
    const int done = gDoneWrite;
    uint32_t number = 0;
    while (readNumber(requests, &number)) {
        const bool ok = sendWithdrawal();
        gOutcomes[number % kSlots].store(packOutcome(number, !ok), std::memory_order_release);
        // The pipe only wakes the handler; when it is full the handler has a wake-up to read.
        const char byte = 1;
        ssize_t ignored = write(done, &byte, 1);
        (void)ignored;
    }
    return nullptr;
}

void closeAll() {
    const int fds[] = {gRequestWrite.exchange(-1), gDoneRead.exchange(-1), gRequestRead,
                       gDoneWrite};
    for (const int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
    gRequestRead = -1;
    gDoneWrite = -1;
}

// In a child made by fork() the thread does not exist, and the pipes still lead to the parent's
// thread: a signal of the child must not withdraw the parent's registration.
void forgetThreadInChild() { closeAll(); }

int64_t nowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

WithdrawalOutcome waitForOutcome(int doneRead, uint32_t number, int boundMs) {
    const int64_t deadline = nowMs() + boundMs;
    for (;;) {
        const uint64_t outcome = gOutcomes[number % kSlots].load(std::memory_order_acquire);
        if (static_cast<uint32_t>(outcome >> 32) == number) {
            return (outcome & 1u) != 0 ? WithdrawalOutcome::kTransportError
                                       : WithdrawalOutcome::kAnswered;
        }
        const int64_t left = deadline - nowMs();
        if (left <= 0) {
            return WithdrawalOutcome::kNotFinished;
        }
        struct pollfd wakeUp = {doneRead, POLLIN, 0};
        if (poll(&wakeUp, 1, static_cast<int>(left)) > 0) {
            char bytes[64];
            while (read(doneRead, bytes, sizeof(bytes)) > 0) {
            }
        }
    }
}

}  // namespace

bool startWithdrawalThread() {
    if (gRequestWrite.load(std::memory_order_relaxed) >= 0) {
        return true;
    }
    int requests[2];
    int done[2];
    if (pipe2(requests, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(done, O_CLOEXEC) != 0) {
        close(requests[0]);
        close(requests[1]);
        return false;
    }
    // Neither side of the handler ever blocks on a pipe: a full one is a withdrawal that did not
    // finish, or a wake-up that is already waiting.
    fcntl(requests[1], F_SETFL, O_NONBLOCK);
    fcntl(done[0], F_SETFL, O_NONBLOCK);
    fcntl(done[1], F_SETFL, O_NONBLOCK);
    gRequestRead = requests[0];
    gDoneWrite = done[1];
    gDoneRead.store(done[0], std::memory_order_relaxed);
    gRequestWrite.store(requests[1], std::memory_order_release);

    // The thread inherits the mask of its creator: every signal blocked, so that no handled
    // signal is ever delivered to it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, withdrawalLoop, nullptr);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created != 0) {
        ALOGE("%s(): no withdrawal thread (%d)", __func__, created);
        closeAll();
        return false;
    }
    if (!gForkHandlerRegistered) {
        gForkHandlerRegistered = pthread_atfork(nullptr, nullptr, forgetThreadInChild) == 0;
    }
    return true;
}

WithdrawalOutcome withdrawThroughThread(int boundMs) {
    const int savedErrno = errno;
    WithdrawalOutcome outcome = WithdrawalOutcome::kNotFinished;
    const int requests = gRequestWrite.load(std::memory_order_acquire);
    const int doneRead = gDoneRead.load(std::memory_order_relaxed);
    if (requests >= 0 && doneRead >= 0) {
        uint32_t number = gLastNumber.fetch_add(1, std::memory_order_relaxed) + 1;
        if (number == 0) {  // 0 marks a slot that never held an outcome
            number = gLastNumber.fetch_add(1, std::memory_order_relaxed) + 1;
        }
        if (write(requests, &number, sizeof(number)) == static_cast<ssize_t>(sizeof(number))) {
            outcome = waitForOutcome(doneRead, number, boundMs);
        }
    }
    errno = savedErrno;
    return outcome;
}

}  // namespace kivfagent
