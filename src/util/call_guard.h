#pragma once

#include <log/log.h>

#include <exception>
#include <new>

namespace kivfagent {

// Runs body() and keeps every exception inside the library: the C interface must never see one.
// A failure is logged under the operation's name and turns into failureCode. Always inlined, with
// body(), into the exported operation: the try block costs nothing while nothing is thrown, and
// the operation needs no frame of its own around its body.
template <typename Body>
__attribute__((always_inline)) inline int guarded(const char* name, int failureCode,
                                                  Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        __android_log_print(ANDROID_LOG_ERROR, "kiv_file_hidl", "%s(): out of memory, returns %d",
                            name, failureCode);
    } catch (...) {
        __android_log_print(ANDROID_LOG_ERROR, "kiv_file_hidl",
                            "%s(): internal failure, returns %d", name, failureCode);
    }
    return failureCode;
}

}  // namespace kivfagent
