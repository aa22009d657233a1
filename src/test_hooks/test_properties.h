#pragma once

// Test hooks steered by system properties. They take effect only on reference devices, those
// that pass check_if_makemodel_allowed(); elsewhere every reader reports its hook as off and logs
// nothing. Every call sees every change of a property completed before it: the gate and the four
// hooks keep what their values mean with the properties' serials and read a value anew only
// after its serial moved (test_hooks/cached_property.h), without a lock or an allocation, so
// they may be called from any thread and from a signal handler (test_get_prop_httpResp()
// allocates its copy). Exported with C++ linkage for test clients.

#include "kiv_file_agent.h"

// True when the property `name` is set and its value equals `expected` exactly.
KIVFAGENT_API bool check_property_value(const char* name, const char* expected);

// True when the property `name` is set and its value contains `text` ("" is in every value).
KIVFAGENT_API bool is_property_contain(const char* name, const char* text);

// The reference-device gate of every test hook.
KIVFAGENT_API bool check_if_makemodel_allowed();

// 1 when "vendor.ruv.yurn.test.lub.mute.cb" is 1: operations return 0 at once and results are
// dropped. Else 0.
KIVFAGENT_API int test_get_prop_callbcak_mute();

// The code 1..255 of "vendor.ruv.yurn.test.lub.api.return.code" that every operation returns at
// once, else 0.
KIVFAGENT_API int test_get_prop_return_code();

// The code 1..255 of "vendor.ruv.yurn.test.lub.cb.code" that replaces the errorCode of every
// result and makes the operations deliver simulated results, else 0.
KIVFAGENT_API int test_get_prop_callbcak_code();

// A new copy of "vendor.ruv.yurn.test.lub.cb.http.resp", which replaces httpResp in version 1.1
// results, or null when it is not set. The caller owns the copy and releases it with free().
KIVFAGENT_API char* test_get_prop_httpResp();
