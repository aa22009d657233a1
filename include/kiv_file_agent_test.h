#pragma once

// For testers on reference devices (see the README's "Test properties"): the library's exported
// test functions and the id of its latest simulated-result thread. They are exported with C++
// linkage, so this header is for C++ clients only; the C interface is kiv_file_agent.h.
//
//   kivfagent_start_download(&t);               // a simulated result, with cb.code set
//   pthread_join(test_do_callback_tid, NULL);   // waits until the callback has returned

#ifndef __cplusplus
#error "kiv_file_agent_test.h declares C++ functions: include it from C++ (or use kiv_file_agent.h)"
#endif

#include <pthread.h>

#include "kiv_file_agent.h"

// Whether the system property `name` holds exactly `expected`.
KIVFAGENT_API bool check_property_value(const char* name, const char* expected);
// Whether the system property `name` holds `text` anywhere in its value.
KIVFAGENT_API bool is_property_contain(const char* name, const char* text);
// The reference-device gate of every test hook: ro.product.manufacturer is "DRAVENTO" and
// ro.product.model contains "for arm".
KIVFAGENT_API bool check_if_makemodel_allowed();
// 1 when vendor.ruv.yurn.test.lub.mute.cb is 1 on a reference device, else 0.
KIVFAGENT_API int test_get_prop_callbcak_mute();
// The code 1..255 of vendor.ruv.yurn.test.lub.api.return.code on a reference device, else 0.
KIVFAGENT_API int test_get_prop_return_code();
// The code 1..255 of vendor.ruv.yurn.test.lub.cb.code on a reference device, else 0.
KIVFAGENT_API int test_get_prop_callbcak_code();
// A copy of vendor.ruv.yurn.test.lub.cb.http.resp on a reference device, or null when it is not
// set; release it with free().
KIVFAGENT_API char* test_get_prop_httpResp();
// With a callback code set, starts a simulated result carrying `transactionId` on a thread of
// its own and returns the code; else returns 0 and does nothing.
KIVFAGENT_API int test_check_callback_code_n_do(int transactionId);
// The routine of a simulated-result thread; `result` points to a version 1.1 result record.
KIVFAGENT_API void* test_do_callback_func(void* result);
// The latest simulated-result thread. The library neither joins nor detaches it: join it (or
// detach it from inside the callback, which runs on it) to reclaim its stack.
KIVFAGENT_API extern pthread_t test_do_callback_tid;
