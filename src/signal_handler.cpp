#define LOG_TAG "kiv_file_hidl"

#include "signal_handler.h"

#include <log/log.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "connection.h"

using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit;

struct sigaction gSignalAction;
struct sigaction gOldSignalActions[kSignalTableSize];
int32_t gSignalCount = 0;

namespace {

constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGKILL, SIGSEGV, SIGSTOP, SIGQUIT};

// Passes signo on to the action recorded before the latest installation, at most once.
void passOn(int signo) {
    struct sigaction& previous = gOldSignalActions[signo];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        // A three-argument action: it gets what a one-argument handler has to give, the number.
        if (previous.sa_sigaction != nullptr) {
            siginfo_t info;
            memset(&info, 0, sizeof(info));
            info.si_signo = signo;
            previous.sa_sigaction(signo, &info, nullptr);
            previous.sa_sigaction = nullptr;
        }
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signo);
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
