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

struct sigaction gSignalAction;
struct sigaction gOldSignalActions[kSignalTableSize];
int32_t gSignalCount = 0;

namespace {

constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGKILL, SIGSEGV, SIGSTOP, SIGQUIT};

using SigInfoHandler = void (*)(int, siginfo_t*, void*);

// Passes signo on to the action recorded before the latest installation, at most once. The
// recorded action is read through the member that its flags select; a default or ignore
// disposition is never called, whichever member holds it (a client that read its action back,
// set it to ignore and wrote it back keeps SA_SIGINFO in the flags).
void passOn(int signo) {
    struct sigaction& previous = gOldSignalActions[signo];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        const SigInfoHandler handler = previous.sa_sigaction;
        const uintptr_t address = reinterpret_cast<uintptr_t>(handler);
        if (address == reinterpret_cast<uintptr_t>(SIG_DFL) ||
            address == reinterpret_cast<uintptr_t>(SIG_IGN)) {
            return;
        }
        // The library's own handler takes one argument, so it has neither the system's signal
        // information nor the interrupted context to hand on. A three-argument action gets
        // information with the number and SI_USER only, and a zeroed context rather than null:
        // crash reporters read the context without testing it.
        siginfo_t info;
        memset(&info, 0, sizeof(info));
        info.si_signo = signo;
        info.si_code = SI_USER;
        ucontext_t context;
        memset(&context, 0, sizeof(context));
        handler(signo, &info, &context);
        previous.sa_sigaction = nullptr;
        return;
    }
    const sighandler_t handler = previous.sa_handler;
    if (handler != SIG_DFL && handler != SIG_IGN) {
        handler(signo);
        previous.sa_handler = nullptr;
    }
}

// Signals that entered the handler, counted before the lock is taken.
std::atomic<int32_t> gArrivals{0};

// How long a later signal waits for the library lock, and then for its withdrawal without it,
// so that together they stay within one withdrawal bound.
constexpr int kLaterSignalLockMs = kWithdrawalBoundMs / 2;

void sleepMs(long ms) {
    struct timespec pause = {0, ms * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Takes gKivSysHalFileAgentLock within `boundMs` milliseconds (at once on a thread that holds it
// already). Async-signal-safe as far as the lock itself is: trylock and nanosleep only.
bool lockWithin(int boundMs) {
    for (int waited = 0;; ++waited) {
        if (pthread_mutex_trylock(&gKivSysHalFileAgentLock) == 0) {
            return true;
        }
        if (waited >= boundMs) {
            return false;
        }
        sleepMs(1);
    }
}

// Withdraws through the withdrawal thread and logs what went wrong; the handler goes on the same
// way after each outcome.
void withdraw(int boundMs) {
    switch (withdraw_through_thread(boundMs)) {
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

// The lock is held by a thread that does not let it go (a handler stuck in the action it passes
// a signal on to, or an initialization stuck in the service): a later signal withdraws without
// the lock and ends the process.
[[noreturn]] void endWithoutTheLock() {
    ALOGE("%s(): library lock busy for %d ms", "signal_handler", kLaterSignalLockMs);
    if (gPublishedService.load(std::memory_order_acquire) != nullptr) {
        withdraw(kWithdrawalBoundMs - kLaterSignalLockMs);
    }
    _exit(1);
}

}  // namespace

void install_signal_handlers() {
    // Before the first handler is installed, so that no handler ever finds it missing.
    start_withdrawal_thread();
    memset(&gSignalAction, 0, sizeof(gSignalAction));
    sigemptyset(&gSignalAction.sa_mask);
    gSignalAction.sa_flags = 0;
    gSignalAction.sa_handler = signal_handler;
    for (const int signo : kHandledSignals) {
        sigaction(signo, &gSignalAction, &gOldSignalActions[signo]);
    }
}

void signal_handler(int signo) {
    const int savedErrno = errno;
    // The first signal waits for the lock as long as it is held: by an initialization in progress
    // or by this thread itself. Any later one waits a bounded time, so that it ends the process
    // even while an earlier handler is stuck.
    if (gArrivals.fetch_add(1, std::memory_order_relaxed) == 0) {
        pthread_mutex_lock(&gKivSysHalFileAgentLock);
    } else if (!lockWithin(kLaterSignalLockMs)) {
        endWithoutTheLock();
    }
    if (gSignalCount < INT32_MAX) {
        ++gSignalCount;
    }
    if (signo >= 0 && signo < kSignalTableSize && gKivsyshalService != nullptr) {
        withdraw(kWithdrawalBoundMs);
        if (gSignalCount >= 2) {
            _exit(1);
        }
        ALOGD("%s(): signo[%d] handler", __func__, signo);
        errno = savedErrno;
        passOn(signo);
    }
    pthread_mutex_unlock(&gKivSysHalFileAgentLock);
    errno = savedErrno;
}
