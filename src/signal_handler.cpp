#define LOG_TAG "kiv_file_hidl"

#include "signal_handler.h"

#include <log/log.h>
#include <ucontext.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "connection.h"

using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit;

namespace kivfagent {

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

}  // namespace

void install_signal_handlers() {
    memset(&gSignalAction, 0, sizeof(gSignalAction));
    sigemptyset(&gSignalAction.sa_mask);
    gSignalAction.sa_flags = 0;
    gSignalAction.sa_handler = signal_handler;
    for (const int signo : kHandledSignals) {
        sigaction(signo, &gSignalAction, &gOldSignalActions[signo]);
    }
}

void signal_handler(int signo) {
    YurnFileAgentInit withdrawal = YurnFileAgentInit();
    KivSysHalFileAgentLock lock;
    if (gSignalCount < INT32_MAX) {
        ++gSignalCount;
    }
    if (signo < 0 || signo >= kSignalTableSize || gKivsyshalService == nullptr) {
        return;
    }
    // An empty record without a callback object withdraws the registration.
    if (!gKivsyshalService->kivfagent_initialize_sys_hal(withdrawal, nullptr).isOk()) {
        ALOGD("%s(): HIDL transport error", __func__);
    }
    if (gSignalCount >= 2) {
        _exit(1);
    }
    ALOGD("%s(): signo[%d] handler", __func__, signo);
    passOn(signo);
}

}  // namespace kivfagent
