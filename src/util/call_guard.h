#pragma once

#include <log/log.h>

#include <exception>
#include <new>

namespace kivfagent {

// Runs body() and keeps every exception inside the library: the C interface must never see one.
// A failure is logged under the operation's name and turns into failureCode.
template <typename Body>
int guarded(const char* name, int failureCode, Body&& body) noexcept {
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
