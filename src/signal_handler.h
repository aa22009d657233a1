#pragma once

// Termination-signal handling. Once installed, the first handled signal withdraws this
// process's registration from the service and is passed on to the action in force before;
// any later one withdraws again and ends the process with _exit(1).
//
// The handler makes no call of the service on the thread it interrupted, which may be in the
// middle of a call of its own: the withdrawal thread (withdrawal_thread.h) sends it, and the
// handler waits for it at most kWithdrawalBoundMs. It takes gKivSysHalFileAgentLock within a
// bound too, and goes on without it when the lock stays held, so that no signal waits for good
// for a thread that may be waiting for the interrupted one.

#include <signal.h>

#include <cstdint>

namespace kivfagent {

// One entry per signal number 0..64.
constexpr int kSignalTableSize = 65;

// All three are read and written with gKivSysHalFileAgentLock held: install_signal_handlers()
// writes gSignalAction and gOldSignalActions, signal_handler() counts gSignalCount and clears the
// entry of gOldSignalActions it passes on. A handler that did not get the lock within its bound
// does the same without it; it counts with an atomic increment.
extern struct sigaction gSignalAction;
extern struct sigaction gOldSignalActions[kSignalTableSize];
extern int32_t gSignalCount;

// Installs signal_handler for SIGTERM, SIGINT, SIGHUP, SIGSEGV and SIGQUIT (SIGKILL and SIGSTOP
// are asked for too and refused by the system), recording each previous action. The caller holds
// gKivSysHalFileAgentLock. Where the recorded action is a three-argument handler (SA_SIGINFO),
// the library's action for that signal is the same handling as a three-argument handler too, so
// that the recorded one is passed the system's own signal information and interrupted context
// (for a fault: its code, address and the faulting thread's registers).
void install_signal_handlers();

void signal_handler(int signo);

}  // namespace kivfagent
