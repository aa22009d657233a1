// Gives the code with which an operation ends early, or nullopt to let it go on.
#define LOG_TAG "kiv_file_hidl"

#include "preconditions.h"

#include <log/log.h>

#include "kiv_file_agent.h"
#include "test_hooks/test_properties.h"

std::optional<int> check_preconditions(const char* operation, bool recordsPresent) {
    if (const int forced = test_get_prop_return_code(); forced != 0) {
        // A code of 0 cannot be forced: it counts as none, and the checks go on.
        return forced;
    }
    if (test_get_prop_callbcak_mute() != 0) {
        return KIVFAGENT_SUCCESS;
    }
    if (!recordsPresent) {
        ALOGD("%s(): returns %d", operation, KIVFAGENT_INVALID_ARG);
        return KIVFAGENT_INVALID_ARG;
    }
    return std::nullopt;
}
