#pragma once

#include <cstddef>

namespace kivfagent {

// Copies at most size - 1 characters of src into dst and terminates it when size > 0.
// Returns the length of src, so a result >= size means the copy was cut.
// (glibc before 2.38 has no strlcpy, and bionic's would clash with a global one.)
size_t strlcpy(char* dst, const char* src, size_t size);

}  // namespace kivfagent
