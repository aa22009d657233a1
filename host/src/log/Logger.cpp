// The host log: every message becomes logcat "threadtime" lines on standard error.
//
// The library logs from its signal handler, which may interrupt a thread anywhere, the log
// included. So a message takes no lock, allocates nothing from the heap and calls nothing that
// does: the time is formatted with plain arithmetic from an offset to UTC that was worked out
// once, the line is built on the stack and goes out in one write(2), and the filter and the
// captures are lock-free. The text of __android_log_print is formatted with vsnprintf into a
// stack buffer: glibc's string formatting takes no stream lock, and for the conversions used in
// practice (%s, %d, %u, %zu, %x, %p, %c, the 64-bit forms) no allocation either. A message that
// does not fit the buffer is formatted again for the captures into pages mapped for the
// purpose.

#include <errno.h>
#include <log/log.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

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

// The offset of local time to UTC, in seconds. It is worked out when the library is loaded, and
// again at the first message, so that a time zone that the program sets before it logs is the
// one used; it is never looked up again (localtime_r takes the time-zone lock). A message logged
// while the first one is still working it out uses the value from the load.
enum : int { kLoadValue, kComputing, kFinal };
std::atomic<int> gZoneState{kLoadValue};
std::atomic<long> gZoneOffset{0};

long localOffsetAt(time_t when) {
    tzset();
    struct tm local;
    return localtime_r(&when, &local) != nullptr ? local.tm_gmtoff : 0;
}

__attribute__((constructor)) void workOutZoneAtLoad() {
    gZoneOffset.store(localOffsetAt(time(nullptr)), std::memory_order_relaxed);
}

// Called at the start of every message, written or not, so that the offset is worked out at the
// first one: the library logs while it initializes, before it installs its signal handlers.
void workOutZoneOnce() {
    int state = gZoneState.load(std::memory_order_acquire);
    if (state == kLoadValue &&
        gZoneState.compare_exchange_strong(state, kComputing, std::memory_order_acquire)) {
        gZoneOffset.store(localOffsetAt(time(nullptr)), std::memory_order_relaxed);
        gZoneState.store(kFinal, std::memory_order_release);
    }
}

long zoneOffset() { return gZoneOffset.load(std::memory_order_relaxed); }

// Appends characters to a fixed buffer, dropping what does not fit.
class LineBuilder {
  public:
    LineBuilder(char* out, size_t capacity) : mOut(out), mCapacity(capacity) {}

    size_t length() const { return mLength; }

    void put(char c) {
        if (mLength < mCapacity) mOut[mLength++] = c;
    }
    void put(const char* text, size_t length) {
        for (size_t i = 0; i < length; ++i) put(text[i]);
    }
    // `value` in decimal, at least `width` characters: padded with `fill` on the left.
    void number(uint64_t value, int width, char fill) {
        char digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = count; i < width; ++i) put(fill);
        while (count > 0) put(digits[--count]);
    }

  private:
    char* mOut;
    size_t mCapacity;
    size_t mLength = 0;
};

// Month and day of the civil date `days` days after 1970-01-01 (proleptic Gregorian calendar).
void monthAndDay(int64_t days, unsigned* month, unsigned* day) {
    days += 719468;  // from 0000-03-01
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
            (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
    *day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    *month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
}

// "MM-DD hh:mm:ss.mmm  PID  TID L TAG: ", in local time. Returns its length, truncated to fit.
size_t formatPrefix(char* out, size_t capacity, int prio, const char* tag) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t local = static_cast<int64_t>(now.tv_sec) + zoneOffset();
    int64_t days = local / 86400;
    int64_t seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    unsigned month;
    unsigned day;
    monthAndDay(days, &month, &day);

    LineBuilder line(out, capacity);
    line.number(month, 2, '0');
    line.put('-');
    line.number(day, 2, '0');
    line.put(' ');
    line.number(static_cast<uint64_t>(seconds / 3600), 2, '0');
    line.put(':');
    line.number(static_cast<uint64_t>(seconds / 60 % 60), 2, '0');
    line.put(':');
    line.number(static_cast<uint64_t>(seconds % 60), 2, '0');
    line.put('.');
    line.number(static_cast<uint64_t>(now.tv_nsec / 1000000), 3, '0');
    line.put(' ');
    line.number(static_cast<uint64_t>(getpid()), 5, ' ');
    line.put(' ');
    line.number(static_cast<uint64_t>(syscall(SYS_gettid)), 5, ' ');
    line.put(' ');
    line.put(priorityLetter(prio));
    line.put(' ');
    line.put(tag, strlen(tag));
    line.put(": ", 2);
    return line.length();
}

// Writes `text` as one line per line of text, each with the prefix, in a single write.
int writeToStderr(int prio, const char* tag, const char* text) {
    char prefix[kMaxWrite / 4];
    const size_t prefixLen = formatPrefix(prefix, sizeof(prefix), prio, tag);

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
        const size_t room = sizeof(buffer) - used - 1;
        const bool truncated = segmentLen > room;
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
    if (!android::host::details::processIsLoggable(prio, tag)) return 0;
    return writeToStderr(prio, tag, text);
}

// Keeps errno as the interrupted code had it: a signal handler that logs must not change it.
class ErrnoKeeper {
  public:
    ErrnoKeeper() : mSaved(errno) {}
    ~ErrnoKeeper() { errno = mSaved; }

  private:
    int mSaved;
};

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    ErrnoKeeper keeper;
    workOutZoneOnce();
    if (tag == nullptr) tag = "";
    if (text == nullptr) text = "";
    android::host::details::deliverToCaptures(prio, tag, text, strlen(text));
    return logMessage(prio, tag, text);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    ErrnoKeeper keeper;
    workOutZoneOnce();
    if (tag == nullptr) tag = "";
    if (fmt == nullptr) fmt = "";
    // A message that no capture wants and the filter drops is not worth formatting.
    const bool captured = android::host::details::capturesActive();
    if (!captured && !android::host::details::processIsLoggable(prio, tag)) {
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
    if (captured) {
        const size_t whole = static_cast<size_t>(length);
        if (whole < sizeof(message)) {
            android::host::details::deliverToCaptures(prio, tag, message, whole);
        } else {
            void* pages = mmap(nullptr, whole + 1, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (pages != MAP_FAILED) {
                char* text = static_cast<char*>(pages);
                vsnprintf(text, whole + 1, fmt, again);
                android::host::details::deliverToCaptures(prio, tag, text, whole);
                munmap(pages, whole + 1);
            } else {
                android::host::details::deliverToCaptures(prio, tag, message, sizeof(message) - 1);
            }
        }
    }
    va_end(again);

    return logMessage(prio, tag, message);
}
