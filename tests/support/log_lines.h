#pragma once

// Captured log lines as "prio tag: message" texts, so that a test can compare the whole log of
// a call with one EXPECT_EQ and read a readable difference when it fails.

#include <log/HostLogCapture.h>
#include <log/log.h>

#include <string>
#include <vector>

namespace kivtest {

inline std::string describeLine(int prio, const std::string& tag, const std::string& message) {
    return std::to_string(prio) + " " + tag + ": " + message;
}

// A debug line of the library.
inline std::string debugLine(const std::string& message) {
    return describeLine(ANDROID_LOG_DEBUG, "kiv_file_hidl", message);
}

// Every line captured so far, oldest first.
inline std::vector<std::string> capturedLines(const ::android::host::LogCapture& capture) {
    std::vector<std::string> described;
    for (const ::android::host::LogLine& line : capture.lines()) {
        described.push_back(describeLine(line.prio, line.tag, line.message));
    }
    return described;
}

}  // namespace kivtest
