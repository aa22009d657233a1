#define LOG_TAG "kiv_file_hidl"

#include "preconditions.h"

#include <log/log.h>

#include "kiv_file_agent.h"
#include "test_hooks/test_properties.h"

Preconditions check_preconditions(const char* operation, bool recordsPresent) {
    const bool hooksAllowed = check_if_makemodel_allowed();
    if (hooksAllowed) {
        if (const int forced = test_get_prop_return_code(); forced != 0) {
            return {forced, hooksAllowed};
        }
        if (test_get_prop_callbcak_mute() != 0) {
            return {KIVFAGENT_SUCCESS, hooksAllowed};
        }
    }
    if (!recordsPresent) {
        ALOGD("%s(): returns %d", operation, KIVFAGENT_INVALID_ARG);
        return {KIVFAGENT_INVALID_ARG, hooksAllowed};
    }
    return {std::nullopt, hooksAllowed};
}
