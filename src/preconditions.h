#pragma once

#include <optional>

// The outcome of the checks with which every exported operation begins.
struct Preconditions {
    // The code to return at once, or nullopt when the operation goes on.
    std::optional<int> code;
    // Whether this device passes the test-hook gate. Read once per operation: when it does not,
    // every hook reader would answer "off" without a word, so the operation need not ask them.
    bool hooksAllowed;
};

// In this order: a code forced by the return-code test property is returned at once, then a
// muted library returns 0 at once, then a null record gives KIVFAGENT_INVALID_ARG with a debug
// line naming `operation`.
Preconditions check_preconditions(const char* operation, bool recordsPresent);
