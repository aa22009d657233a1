#pragma once

// The Android log. A message is one line of text at a priority, under a tag naming its
// source. Safe to call from any thread; each message reaches its readers whole.
//
// On the host a message is written to standard error as one logcat "threadtime" line:
//   MM-DD hh:mm:ss.mmm  PID  TID L TAG: MESSAGE
// filtered by ANDROID_LOG_TAGS (for example "*:e" or "kiv_file_hidl:d *:s"), which is read
// once, when the first message is logged. Without it every priority is written.

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT = 1,
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
    ANDROID_LOG_SILENT = 8,
} android_LogPriority;

// Logs `text` as is. Returns a positive value when the message was written, 0 when the filter
// dropped it, a negative errno value when writing failed. A null tag is the empty tag.
int __android_log_write(int prio, const char* tag, const char* text);

// Logs the printf-style message. Returns as __android_log_write does. Messages longer than
// about 4 KiB are truncated on standard error.
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#ifndef LOG_TAG
#define LOG_TAG NULL
#endif

// As on a device, verbose messages are compiled out unless LOG_NDEBUG is 0, which it is by
// default only in builds without NDEBUG. Their arguments are still checked.
#ifndef LOG_NDEBUG
#ifdef NDEBUG
#define LOG_NDEBUG 1
#else
#define LOG_NDEBUG 0
#endif
#endif

#if LOG_NDEBUG
#define ALOGV(...)                                                                \
    do {                                                                          \
        if (0) {                                                                  \
            (void)__android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG, __VA_ARGS__); \
        }                                                                         \
    } while (0)
#else
#define ALOGV(...) ((void)__android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG, __VA_ARGS__))
#endif

#define ALOGD(...) ((void)__android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__))
#define ALOGI(...) ((void)__android_log_print(ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__))
#define ALOGW(...) ((void)__android_log_print(ANDROID_LOG_WARN, LOG_TAG, __VA_ARGS__))
#define ALOGE(...) ((void)__android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__))
