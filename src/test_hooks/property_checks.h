#pragma once

// Two general tests of a system property, offered to test clients (exported with C++ linkage);
// the library itself uses neither. Each reads the property anew at every call, without a lock.

#include "kiv_file_agent.h"

// True when the property `name` is set and its value equals `expected` exactly.
KIVFAGENT_API bool check_property_value(const char* name, const char* expected);

// True when the property `name` is set and its value contains `text` ("" is in every value).
KIVFAGENT_API bool is_property_contain(const char* name, const char* text);
