#pragma once

#include <log/log.h>

#include <optional>

#include "kiv_file_agent.h"
#include "test_hooks/hooks_in_force.h"

namespace kivfagent {

// Out of line: the debug line of a null record.
__attribute__((noinline)) inline int refuseMissingRecord(const char* operation) {
    __android_log_print(ANDROID_LOG_DEBUG, "kiv_file_hidl", "%s(): returns %d", operation,
                        KIVFAGENT_INVALID_ARG);
    return KIVFAGENT_INVALID_ARG;
}

// In this order, in the hooks in force for the operation: a code forced by the return-code hook
// is returned at once, then a muted library returns 0 at once, then a null record gives
// KIVFAGENT_INVALID_ARG with a debug line naming `operation`. Returns the code to return at
// once, or nullopt when the operation goes on.
inline std::optional<int> checkPreconditions(const HooksInForce& hooks, const char* operation,
                                             bool recordsPresent) {
    if (const int forced = useReturnCode(hooks); forced != 0) {
        return forced;
    }
    if (useMute(hooks)) {
        return KIVFAGENT_SUCCESS;
    }
    if (!recordsPresent) {
        return refuseMissingRecord(operation);
    }
    return std::nullopt;
}

}  // namespace kivfagent
