#include "LogFilter.h"

#include <log/log.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace android {
namespace host {
namespace details {

namespace {

// Returns the threshold that `letter` names, or -1 when it names none.
int thresholdOf(char letter) {
    switch (std::tolower(static_cast<unsigned char>(letter))) {
        case 'v':
            return ANDROID_LOG_VERBOSE;
        case 'd':
            return ANDROID_LOG_DEBUG;
        case 'i':
            return ANDROID_LOG_INFO;
        case 'w':
            return ANDROID_LOG_WARN;
        case 'e':
            return ANDROID_LOG_ERROR;
        case 'f':
            return ANDROID_LOG_FATAL;
        case 's':
            return ANDROID_LOG_SILENT;
        default:
            return -1;
    }
}

}  // namespace

LogFilter::LogFilter(const char* tags) : mDefaultThreshold(ANDROID_LOG_UNKNOWN) {
    if (tags == nullptr) return;
    // A tag that no entry names is shown at every priority, as logcat does.
    mDefaultThreshold = ANDROID_LOG_VERBOSE;
    const char* p = tags;
    while (*p != '\0') {
        while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
        const char* start = p;
        while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (p == start) break;
        std::string entry(start, p);
        size_t colon = entry.rfind(':');
        std::string tag = entry.substr(0, colon);
        int threshold = ANDROID_LOG_VERBOSE;
        if (colon != std::string::npos) {
            if (entry.size() != colon + 2) continue;
            threshold = thresholdOf(entry[colon + 1]);
            if (threshold < 0) continue;
        }
        if (tag.empty()) continue;
        if (tag == "*") {
            mDefaultThreshold = threshold;
        } else {
            mTagThresholds.emplace_back(std::move(tag), threshold);
        }
    }
}

bool LogFilter::isLoggable(int prio, const char* tag) const {
    int threshold = mDefaultThreshold;
    // A later entry for the same tag wins, so search from the back.
    for (auto it = mTagThresholds.rbegin(); it != mTagThresholds.rend(); ++it) {
        if (it->first == tag) {
            threshold = it->second;
            break;
        }
    }
    return threshold < ANDROID_LOG_SILENT && prio >= threshold;
}

const LogFilter& processLogFilter() {
    // Never destroyed: threads may still log while the process runs its exit handlers.
    static const LogFilter* const gFilter = new LogFilter(std::getenv("ANDROID_LOG_TAGS"));
    return *gFilter;
}

}  // namespace details
}  // namespace host
}  // namespace android
