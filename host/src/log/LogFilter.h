#pragma once

// The ANDROID_LOG_TAGS filter of host tools: space-separated "tag:L" entries, L one of
// v d i w e f s, "*" naming every other tag.

#include <string>
#include <utility>
#include <vector>

namespace android {
namespace host {
namespace details {

class __attribute__((visibility("hidden"))) LogFilter {
  public:
    // A null `tags` lets every priority of every tag through. Malformed entries are ignored.
    explicit LogFilter(const char* tags);

    bool isLoggable(int prio, const char* tag) const;

  private:
    // Lowest priority written; ANDROID_LOG_SILENT and above writes nothing.
    int mDefaultThreshold;
    std::vector<std::pair<std::string, int>> mTagThresholds;
};

// The filter of this process, parsed from the environment at the first call and kept unchanged
// afterwards, so it may be read from any thread without a lock.
__attribute__((visibility("hidden"))) const LogFilter& processLogFilter();

}  // namespace details
}  // namespace host
}  // namespace android
