#pragma once

// Host only: lets a test see the lines that the process logs, without parsing standard error.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace android {
namespace host {

namespace details {
struct CaptureSink;
}  // namespace details

// One logged message as the caller gave it: priority, tag ("" for a null tag) and the whole
// formatted text, never truncated.
struct LogLine {
    int prio;
    std::string tag;
    std::string message;
};

// While an instance lives it receives every message logged in the process, on any thread,
// whatever ANDROID_LOG_TAGS says. Several may live at once; each sees every message logged
// during its own lifetime, in the order of logging per thread. All members are thread-safe.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A copy of the messages received so far, oldest first.
    std::vector<LogLine> lines() const;

    // The number of received messages equal in all three fields.
    size_t count(int prio, std::string_view tag, std::string_view message) const;

    bool contains(int prio, std::string_view tag, std::string_view message) const;

    // Waits until such a message has been received, at most `timeout`. Returns whether it has.
    bool waitFor(int prio, std::string_view tag, std::string_view message,
                 std::chrono::milliseconds timeout) const;

    // Forgets the messages received so far.
    void clear();

  private:
    std::unique_ptr<details::CaptureSink> mSink;
};

}  // namespace host
}  // namespace android
