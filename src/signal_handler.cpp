#define LOG_TAG "kiv_file_hidl"

#include "signal_handler.h"

#include <log/log.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "connection.h"
#include "withdrawal_thread.h"

namespace kivfagent {

struct sigaction gSignalAction;
struct sigaction gOldSignalActions[kSignalTableSize];
int32_t gSignalCount = 0;

namespace {

constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGKILL, SIGSEGV, SIGSTOP, SIGQUIT};

using SigInfoHandler = void (*)(int, siginfo_t*, void*);

// The action installed instead of gSignalAction for a signal whose recorded action is a
// three-argument handler (SA_SIGINFO): the same handling, with the system's signal information
// and interrupted context at hand to pass on. It keeps SA_ONSTACK from the recorded action, so
// that a crash reporter that runs on the alternate stack still runs when the thread's own stack
// is what overflowed.
struct sigaction gSigInfoAction;

bool isHandlerFunction(uintptr_t address) {
    return address != reinterpret_cast<uintptr_t>(SIG_DFL) &&
           address != reinterpret_cast<uintptr_t>(SIG_IGN);
}

// Whether `action` is a three-argument handler that the system would pass its signal information
// and context to.
bool isSigInfoHandler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 &&
           isHandlerFunction(reinterpret_cast<uintptr_t>(action.sa_sigaction));
}

// Passes signo on to the action recorded before the latest installation, at most once. The
// recorded action is read through the member that its flags select; a default or ignore
// disposition is never called, whichever member holds it (a client that read its action back,
// set it to ignore and wrote it back keeps SA_SIGINFO in the flags). A three-argument handler
// gets the system's own information and context of this signal, as it would without the
// library: a crash reporter sees the real code, fault address and registers, and what it
// changes in the context takes effect when the handlers return.
void passOn(int signo, siginfo_t* info, void* context) {
    struct sigaction& previous = gOldSignalActions[signo];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        const SigInfoHandler handler = previous.sa_sigaction;
        if (!isHandlerFunction(reinterpret_cast<uintptr_t>(handler))) return;
        // The library's action for this signal is gSigInfoAction (install_signal_handlers()), so
        // the system gave both. Only a direct call of signal_handler(), or a signal that came
        // between the two requests of an installation, has neither: the handler then gets
        // information with the number and SI_USER only, and a zeroed context rather than null,
        // since crash reporters read the context without testing it.
        siginfo_t madeInfo;
        ucontext_t madeContext;
        if (info == nullptr || context == nullptr) {
            memset(&madeInfo, 0, sizeof(madeInfo));
            madeInfo.si_signo = signo;
            madeInfo.si_code = SI_USER;
            memset(&madeContext, 0, sizeof(madeContext));
            info = &madeInfo;
            context = &madeContext;
        }
        handler(signo, info, context);
        previous.sa_sigaction = nullptr;
        return;
    }
    const sighandler_t handler = previous.sa_handler;
    if (handler != SIG_DFL && handler != SIG_IGN) {
        handler(signo);
        previous.sa_handler = nullptr;
    }
}

void handleSignal(int signo, siginfo_t* info, void* context);

void sigInfoHandler(int signo, siginfo_t* info, void* context) {
    handleSignal(signo, info, context);
}

// Signals that entered the handler, counted before the lock is taken.
std::atomic<int32_t> gArrivals{0};

// How long a later signal waits for the library lock, and then for its withdrawal, so that
// together they stay within one withdrawal bound.
constexpr int kLaterSignalLockMs = kWithdrawalBoundMs / 2;

int64_t nowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Takes gKivSysHalFileAgentLock within `boundMs` milliseconds (at once on a thread that holds it
// already). The interrupted thread may hold a lock of the transport that the lock's holder waits
// for (a reader delivering a reply, a caller in the middle of its send, while an initialization
// sends its registration): waiting for good would deadlock the two. Trylock and nanosleep only.
bool lockWithin(int boundMs) {
    const int64_t deadline = nowMs() + boundMs;
    while (pthread_mutex_trylock(&gKivSysHalFileAgentLock) != 0) {
        if (nowMs() >= deadline) {
            return false;
        }
        struct timespec pause = {0, 1000000L};
        nanosleep(&pause, nullptr);
    }
    return true;
}

// Counts one more signal, up to the largest count, and returns the new count. Atomic, since a
// handler that did not get the lock counts too.
int32_t countSignal() {
    int32_t count = __atomic_load_n(&gSignalCount, __ATOMIC_RELAXED);
    while (count < INT32_MAX &&
           !__atomic_compare_exchange_n(&gSignalCount, &count, count + 1, false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
    }
    return count < INT32_MAX ? count + 1 : count;
}

// Withdraws through the withdrawal thread and logs what went wrong; the handler goes on the same
// way after each outcome.
void withdraw(int boundMs) {
    switch (withdrawThroughThread(boundMs)) {
        case WithdrawalOutcome::kAnswered:
            break;
        case WithdrawalOutcome::kTransportError:
            ALOGD("%s(): HIDL transport error", "signal_handler");
            break;
        case WithdrawalOutcome::kNotFinished:
            ALOGE("%s(): withdrawal not finished within %d ms", "signal_handler", boundMs);
            break;
    }
}

}  // namespace

void install_signal_handlers() {
    // Before the first handler is installed, so that no handler ever finds it missing.
    startWithdrawalThread();
    memset(&gSignalAction, 0, sizeof(gSignalAction));
    sigemptyset(&gSignalAction.sa_mask);
    gSignalAction.sa_flags = 0;
    gSignalAction.sa_handler = signal_handler;
    for (const int signo : kHandledSignals) {
        sigaction(signo, &gSignalAction, &gOldSignalActions[signo]);
        const struct sigaction& previous = gOldSignalActions[signo];
        if (isSigInfoHandler(previous)) {
            // A three-argument handler is passed on what the system gives one: the library's
            // own action for this signal asks for it too.
            memset(&gSigInfoAction, 0, sizeof(gSigInfoAction));
            sigemptyset(&gSigInfoAction.sa_mask);
            gSigInfoAction.sa_flags = SA_SIGINFO | (previous.sa_flags & SA_ONSTACK);
            gSigInfoAction.sa_sigaction = sigInfoHandler;
            sigaction(signo, &gSigInfoAction, nullptr);
        }
    }
}

void signal_handler(int signo) { handleSignal(signo, nullptr, nullptr); }

namespace {

void handleSignal(int signo, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // The lock is taken within a bound: the first signal waits for an initialization in progress
    // up to the withdrawal bound, a later one half as long, so that it ends the process within
    // the bound even while an earlier handler is stuck. A handler that did not get the lock goes
    // on without it; the holder is then stuck behind the interrupted thread, or for good.
    const bool first = gArrivals.fetch_add(1, std::memory_order_relaxed) == 0;
    const int lockBoundMs = first ? kWithdrawalBoundMs : kLaterSignalLockMs;
    const bool locked = lockWithin(lockBoundMs);
    if (!locked) {
        ALOGE("%s(): library lock busy for %d ms, going on without it", "signal_handler",
              lockBoundMs);
    }
    const int32_t count = countSignal();
    const bool connected = locked ? gKivsyshalService != nullptr
                                  : gPublishedService.load(std::memory_order_acquire) != nullptr;
    if (signo >= 0 && signo < kSignalTableSize && connected) {
        // A signal that ends the process has spent up to half the bound on the lock already.
        withdraw(count >= 2 ? kWithdrawalBoundMs - kLaterSignalLockMs : kWithdrawalBoundMs);
        if (count >= 2) {
            _exit(1);
        }
        ALOGD("%s(): signo[%d] handler", "signal_handler", signo);
        errno = savedErrno;
        passOn(signo, info, context);
    }
    if (locked) {
        pthread_mutex_unlock(&gKivSysHalFileAgentLock);
    }
    errno = savedErrno;
}

}  // namespace
}  // namespace kivfagent
