// The host log: every message becomes logcat "threadtime" lines on standard error.

#include <errno.h>
#include <log/log.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "CaptureRegistry.h"
#include "LogFilter.h"

namespace {

// A message goes out in one write of at most this many bytes. Up to PIPE_BUF, a write to a pipe
// is atomic, so lines of several threads or processes never mix even when stderr is a pipe.
constexpr size_t kMaxWrite = 4096;

char priorityLetter(int prio) {
    switch (prio) {
        case ANDROID_LOG_VERBOSE:
            return 'V';
        case ANDROID_LOG_DEBUG:
            return 'D';
        case ANDROID_LOG_INFO:
            return 'I';
        case ANDROID_LOG_WARN:
            return 'W';
        case ANDROID_LOG_ERROR:
            return 'E';
        case ANDROID_LOG_FATAL:
            return 'F';
        case ANDROID_LOG_SILENT:
            return 'S';
        default:
            return '?';
    }
}

// "MM-DD hh:mm:ss.mmm  PID  TID L TAG: ", in local time. Returns its length, truncated to fit.
size_t formatPrefix(char* out, size_t capacity, int prio, const char* tag) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    int n = snprintf(out, capacity,
                     "%02d-%02d %02d:%02d:%02d.%03ld %5d %5d %c %s: ", local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     now.tv_nsec / 1000000, static_cast<int>(getpid()),
                     static_cast<int>(syscall(SYS_gettid)), priorityLetter(prio), tag);
    if (n < 0) return 0;
    return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

// Writes `text` as one line per line of text, each with the prefix, in a single write.
int writeToStderr(int prio, const char* tag, const char* text) {
    char prefix[kMaxWrite / 4];
    size_t prefixLen = formatPrefix(prefix, sizeof(prefix), prio, tag);

    char buffer[kMaxWrite];
    size_t used = 0;
    const char* segment = text;
    for (;;) {
        const char* newline = strchr(segment, '\n');
        size_t segmentLen =
                newline != nullptr ? static_cast<size_t>(newline - segment) : strlen(segment);
        // Room for the prefix, at least part of the text and the newline.
        if (used + prefixLen + 1 >= sizeof(buffer)) break;
        memcpy(buffer + used, prefix, prefixLen);
        used += prefixLen;
        size_t room = sizeof(buffer) - used - 1;
        bool truncated = segmentLen > room;
        if (truncated) segmentLen = room;
        memcpy(buffer + used, segment, segmentLen);
        used += segmentLen;
        buffer[used++] = '\n';
        // A message ending in a newline does not add an empty line.
        if (truncated || newline == nullptr || newline[1] == '\0') break;
        segment = newline + 1;
    }

    ssize_t written;
    do {
        written = write(STDERR_FILENO, buffer, used);
    } while (written < 0 && errno == EINTR);
    return written < 0 ? -errno : static_cast<int>(written);
}

int logMessage(int prio, const char* tag, const char* text) {
    if (!android::host::details::processLogFilter().isLoggable(prio, tag)) return 0;
    return writeToStderr(prio, tag, text);
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (tag == nullptr) tag = "";
    if (text == nullptr) text = "";
    android::host::details::deliverToCaptures(prio, tag, text);
    return logMessage(prio, tag, text);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    if (tag == nullptr) tag = "";
    if (fmt == nullptr) fmt = "";
    // A message that no capture wants and the filter drops is not worth formatting.
    if (!android::host::details::capturesActive() &&
        !android::host::details::processLogFilter().isLoggable(prio, tag)) {
        return 0;
    }

    char message[kMaxWrite];
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(message, sizeof(message), fmt, args);
    va_end(args);
    if (length < 0) {
        message[0] = '\0';
        length = 0;
    }

    // Captures get the whole message; format it again only when it did not fit.
    if (android::host::details::capturesActive()) {
        if (static_cast<size_t>(length) < sizeof(message)) {
            android::host::details::deliverToCaptures(prio, tag, message);
        } else {
            std::string whole(static_cast<size_t>(length), '\0');
            vsnprintf(whole.data(), whole.size() + 1, fmt, again);
            android::host::details::deliverToCaptures(prio, tag, whole.c_str());
        }
    }
    va_end(again);

    return logMessage(prio, tag, message);
}
