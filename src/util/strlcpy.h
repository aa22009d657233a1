#pragma once

#include <cstddef>
#include <cstring>

namespace kivfagent {

// Copies at most size - 1 characters of src into dst and terminates it when size > 0.
// Returns the length of src, so a result >= size means the copy was cut. Inline: a delivery
// copies text1 with it, and an out-of-line copy would add a call and a frame to every one.
// (glibc before 2.38 has no strlcpy, and bionic's would clash with a global one.)
inline size_t strlcpy(char* dst, const char* src, size_t size) {
    const size_t length = strlen(src);
    if (size > 0) {
        const size_t n = length < size - 1 ? length : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return length;
}

}  // namespace kivfagent
