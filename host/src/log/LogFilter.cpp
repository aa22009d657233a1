#include "LogFilter.h"

#include <log/log.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

namespace android {
namespace host {
namespace details {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The threshold that `p` names, or -1 when it names none.
int thresholdOf(char p) {
    if (p >= '0' && p <= '9') {
        const int number = p - '0';
        return number >= ANDROID_LOG_SILENT ? ANDROID_LOG_VERBOSE : number;
    }
    switch (p) {
        case 'v':
        case 'V':
            return ANDROID_LOG_VERBOSE;
        case 'd':
        case 'D':
            return ANDROID_LOG_DEBUG;
        case 'i':
        case 'I':
            return ANDROID_LOG_INFO;
        case 'w':
        case 'W':
            return ANDROID_LOG_WARN;
        case 'e':
        case 'E':
            return ANDROID_LOG_ERROR;
        case 'f':
        case 'F':
            return ANDROID_LOG_FATAL;
        case 's':
        case 'S':
            return ANDROID_LOG_SILENT;
        default:
            return -1;
    }
}

}  // namespace

LogFilter::LogFilter(const char* tags)
    : mDefaultThreshold(ANDROID_LOG_UNKNOWN), mValid(true), mRuleCount(0), mText{} {
    if (tags == nullptr) return;
    if (!parse(tags)) {
        mValid = false;
        mDefaultThreshold = ANDROID_LOG_UNKNOWN;
        mRuleCount = 0;
    }
}

bool LogFilter::parse(const char* tags) {
    const size_t length = strlen(tags);
    if (length > kMaxText) return false;
    memcpy(mText, tags, length + 1);
    // A tag that no rule names is shown at every priority, as logcat does.
    mDefaultThreshold = ANDROID_LOG_VERBOSE;
    size_t at = 0;
    for (;;) {
        while (at < length && isBlank(mText[at])) ++at;
        if (at == length) return true;
        const size_t start = at;
        while (at < length && !isBlank(mText[at])) ++at;
        const size_t end = at;
        // Each rule becomes a NUL-terminated tag inside mText.
        size_t colon = end;
        for (size_t i = start; i < end; ++i) {
            if (mText[i] == ':') colon = i;
        }
        int threshold;
        if (colon == end) {
            threshold = mText[start] == '*' && end == start + 1 ? ANDROID_LOG_DEBUG
                                                                : ANDROID_LOG_VERBOSE;
        } else {
            if (colon + 2 != end) return false;
            threshold = thresholdOf(mText[colon + 1]);
            if (threshold < 0) return false;
        }
        if (colon == start) return false;
        mText[colon] = '\0';
        if (end < length) mText[end] = '\0';
        if (strcmp(mText + start, "*") == 0) {
            mDefaultThreshold = threshold;
        } else {
            if (mRuleCount == kMaxRules) return false;
            mRules[mRuleCount++] = Rule{static_cast<unsigned short>(start), threshold};
        }
        if (at < length) ++at;
    }
}

bool LogFilter::isLoggable(int prio, const char* tag) const {
    int threshold = mDefaultThreshold;
    // A later rule for the same tag wins, so search from the back.
    for (size_t i = mRuleCount; i > 0; --i) {
        if (strcmp(mText + mRules[i - 1].offset, tag) == 0) {
            threshold = mRules[i - 1].threshold;
            break;
        }
    }
    return threshold < ANDROID_LOG_SILENT && prio >= threshold;
}

namespace {

// The filter of the process: built by the first caller that claims it and published whole.
// Until then, or while another thread (or the code a signal interrupted) is still copying it in,
// a caller reads the environment into a filter of its own, so nobody ever waits.
enum : int { kUnread, kPublishing, kPublished };
std::atomic<int> gFilterState{kUnread};
alignas(LogFilter) unsigned char gFilterStorage[sizeof(LogFilter)];

}  // namespace

bool processIsLoggable(int prio, const char* tag) {
    if (gFilterState.load(std::memory_order_acquire) == kPublished) {
        return reinterpret_cast<const LogFilter*>(gFilterStorage)->isLoggable(prio, tag);
    }
    const LogFilter own(getenv("ANDROID_LOG_TAGS"));
    int expected = kUnread;
    if (gFilterState.compare_exchange_strong(expected, kPublishing, std::memory_order_acquire)) {
        new (gFilterStorage) LogFilter(own);
        gFilterState.store(kPublished, std::memory_order_release);
    }
    return own.isLoggable(prio, tag);
}

}  // namespace details
}  // namespace host
}  // namespace android
