#pragma once

// Status codes of the platform: 0 for success, negated errno values for failures.

#include <errno.h>
#include <stdint.h>

namespace android {

typedef int32_t status_t;

enum {
    OK = 0,
    NO_ERROR = OK,
    UNKNOWN_ERROR = (-2147483647 - 1),
    NO_MEMORY = -ENOMEM,
    INVALID_OPERATION = -ENOSYS,
    BAD_VALUE = -EINVAL,
    NAME_NOT_FOUND = -ENOENT,
    DEAD_OBJECT = -EPIPE,
    ALREADY_EXISTS = -EEXIST,
    TIMED_OUT = -ETIMEDOUT,
    UNKNOWN_TRANSACTION = -EBADMSG,
    FAILED_TRANSACTION = UNKNOWN_ERROR + 2,
};

}  // namespace android
