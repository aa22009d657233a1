#pragma once

// Simulated results: while the callback-code test property holds a code, the operations make up
// a result with that errorCode and deliver it to the client from a thread of the library's own,
// through the callback object, instead of asking the service.

#include <pthread.h>
#include <vendor/ruv/hardware/kivsyshal/1.1/types.h>

#include <cstdint>

#include "kiv_file_agent.h"
#include "test_hooks/hooks_in_force.h"

// The latest simulated result: errorCode and transactionId as its start set them, everything
// else zero or empty; its text and vector members never hold storage. Written by every start,
// under a lock of this unit's own (not gKivSysHalFileAgentLock), so that concurrent starts never
// interleave their fields. The library never reads it: each delivery thread reads a copy of its
// own. Exported for test clients, which read it without any lock: the record is whole only when
// no start runs at the same time. Constructed at load between the service handle and the
// death-recipient handle (connection.h), and so destroyed at exit between them.
KIVFAGENT_API extern ::vendor::ruv::hardware::kivsyshal::V1_1::YurnFileAgentResults_V1_1 t_result;

// The most recently started simulated-result thread. Written by every start that created its
// thread, under the same lock as t_result; never read by the library. Exported for test clients,
// which read it without a lock, as t_result. The threads are left joinable and the library never
// joins them: a tester waits for the latest delivery with pthread_join(test_do_callback_tid,
// NULL), and each thread's resources stay until someone joins it.
KIVFAGENT_API extern pthread_t test_do_callback_tid;

// When the callback-code property holds a code, starts a simulated result carrying
// `transactionId` (stored as unsigned 32 bits) and returns the code; else returns 0 and does
// nothing. Does not wait for the delivery.
KIVFAGENT_API int test_check_callback_code_n_do(int transactionId);

// Thread routine: delivers the YurnFileAgentResults_V1_1 at `result` through the callback
// object, if the device passes the test-hook gate and a callback object exists. Returns null.
KIVFAGENT_API void* test_do_callback_func(void* result);

namespace kivfagent {

// Starts a simulated result with `code` and `transactionId`, as test_check_callback_code_n_do()
// does once it has read the code.
void startSimulatedResult(int code, uint32_t transactionId);

// Out of line: the rest of simulatedResultTakesOver() once the hook is on.
__attribute__((noinline)) bool takeOverWithSimulatedResult(const HooksInForce& hooks,
                                                           const char* operation, int exitLine,
                                                           int transactionId);

// The callback-code hook as an operation meets it, in the hooks in force for the operation: when
// it holds a code, starts a simulated result carrying `transactionId` in place of the rest of the
// operation, logs "%s:%d exit" with `operation` and `exitLine`, and returns true; the operation
// then returns KIVFAGENT_SUCCESS. Otherwise returns false and does nothing.
inline bool simulatedResultTakesOver(const HooksInForce& hooks, const char* operation, int exitLine,
                                     int transactionId) {
    return hooks.callbackCode() != 0 &&
           takeOverWithSimulatedResult(hooks, operation, exitLine, transactionId);
}

}  // namespace kivfagent
