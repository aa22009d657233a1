#pragma once

#include <optional>

// In this order: a code forced by the return-code test property is returned at once, then a
// muted library returns 0 at once, then a null record gives KIVFAGENT_INVALID_ARG with a debug
// line naming `operation`. Returns the code to return at once, or nullopt when the operation
// goes on.
std::optional<int> check_preconditions(const char* operation, bool recordsPresent);
