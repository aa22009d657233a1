#pragma once

// The thread that sends the signal handler's withdrawals to the service.
//
// A handled signal may land on a thread that is itself in the middle of a call of the service:
// holding the connection's send lock, waiting for its reply, or being the runtime thread that
// reads the replies. A call made from the handler on that thread would wait for the interrupted
// call, or reuse its per-thread call state, and break it. So the handler makes no call itself: it
// hands the withdrawal to this thread, which runs with every signal blocked, and waits for the
// answer a bounded time. Both sides of the hand-off use async-signal-safe calls only (write,
// read, poll, clock_gettime and lock-free atomics); the handler side neither allocates nor takes
// a lock.
//
//   handler                             withdrawal thread
//   number = ++requested                read(request pipe) -> number
//   write(request pipe, number)         initialize(empty record, null callback)
//   poll(done pipe) until slot[number]  slot[number % kSlots] = number, transport status
//     holds number, or the bound        write(done pipe, 1 byte)
//
// A withdrawal that is late is still sent once the service can take it; its answer then goes to
// its slot and wakes nobody who waits for it.

namespace kivfagent {

// How long a handler waits for its withdrawal. Long enough for a round trip to a service that is
// merely busy (a call normally answers in well under a millisecond, and a loaded two-core machine
// still answers within tens of milliseconds), short enough that a process told to end does not
// seem to hang: a user who sends a second signal after a second or two sees it take effect.
// A withdrawal stuck behind the interrupted thread itself (which cannot go on until the handler
// returns) costs exactly this long.
constexpr int kWithdrawalBoundMs = 1000;

// Starts the withdrawal thread unless it runs already; the caller holds
// gKivSysHalFileAgentLock. Returns false when the thread could not be started (no pipe, no
// thread); a later call tries again. A child process made by fork() has no withdrawal thread
// until it starts one this way.
bool startWithdrawalThread();

enum class WithdrawalOutcome {
    kAnswered,        // the service answered; the value is not looked at
    kTransportError,  // the call failed in transport, or no service was connected
    kNotFinished,     // no answer within the bound, or no withdrawal thread to hand it to
};

// Async-signal-safe. Hands one withdrawal (an empty record, no callback object) to the withdrawal
// thread and waits for its outcome at most `boundMs` milliseconds. Leaves errno as it found it.
WithdrawalOutcome withdrawThroughThread(int boundMs);

}  // namespace kivfagent
