/*
 * Copies a string into a bounded buffer, cutting it to fit.
 */
#include "util/strlcpy.h"

#include <cstring>

namespace kivfagent {

size_t strlcpy(char* dst, const char* src, size_t size) {
    const size_t length = strlen(src);
    // Without this check, size 0 would wrap size - 1 to the largest size_t.
    if (size > 0) {
        const size_t n = length < size - 1 ? length : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return length;
}

}  // namespace kivfagent
