#pragma once

// Termination-signal handling. Once installed, the first handled signal withdraws this
// process's registration from the service and is passed on to the action in force before;
// any later one withdraws again and ends the process with _exit(1).

#include <signal.h>

#include <cstdint>

namespace kivfagent {

// One entry per signal number 0..64.
constexpr int kSignalTableSize = 65;

// All three are read and written only with gKivSysHalFileAgentLock held, by no thread but the
// ones that hold it: install_signal_handlers() writes gSignalAction and gOldSignalActions,
// signal_handler() counts gSignalCount and clears the entry of gOldSignalActions it passes on.
extern struct sigaction gSignalAction;
extern struct sigaction gOldSignalActions[kSignalTableSize];
extern int32_t gSignalCount;

// Installs signal_handler for SIGTERM, SIGINT, SIGHUP, SIGSEGV and SIGQUIT (SIGKILL and SIGSTOP
// are asked for too and refused by the system), recording each previous action. The caller holds
// gKivSysHalFileAgentLock.
void install_signal_handlers();

void signal_handler(int signo);

}  // namespace kivfagent
