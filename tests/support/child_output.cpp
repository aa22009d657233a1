/*
 * Gives a child process a way to write marker lines and to wait for its own end, and gives the
 * parent matchers for the captured text. say() formats into a stack buffer and hands the line to
 * write() in one piece. The two matchers search the whole text, one for order and one for an exact
 * count.
 */
#include "child_output.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <utility>

namespace kivtest {

namespace {

// Moves on by one character after a hit, so overlapping occurrences count: "aa" occurs twice in
// "aaa".
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class InOrderMatcher : public ::testing::MatcherInterface<const std::string&> {
  public:
    explicit InOrderMatcher(std::vector<std::string> parts) : mParts(std::move(parts)) {}

    bool MatchAndExplain(const std::string& text,
                         ::testing::MatchResultListener* listener) const override {
        size_t from = 0;
        for (const std::string& part : mParts) {
            const size_t at = text.find(part, from);
            if (at == std::string::npos) {
                *listener << "\"" << part << "\" is missing after offset " << from;
                return false;
            }
            // Continuing behind the match keeps parts from overlapping: "ab" then "ba" fails on
            // "aba", where the search resumes at offset 2.
            from = at + part.size();
        }
        return true;
    }

    void DescribeTo(std::ostream* os) const override {
        *os << "contains, in this order:";
        for (const std::string& part : mParts) *os << " \"" << part << "\"";
    }

  private:
    std::vector<std::string> mParts;
};

class TimesMatcher : public ::testing::MatcherInterface<const std::string&> {
  public:
    TimesMatcher(std::string part, size_t times) : mPart(std::move(part)), mTimes(times) {}

    bool MatchAndExplain(const std::string& text,
                         ::testing::MatchResultListener* listener) const override {
        const size_t found = countOf(text, mPart);
        *listener << "\"" << mPart << "\" occurs " << found << " times";
        return found == mTimes;
    }

    void DescribeTo(std::ostream* os) const override {
        *os << "contains \"" << mPart << "\" exactly " << mTimes << " times";
    }

  private:
    std::string mPart;
    size_t mTimes;
};

}  // namespace

void say(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof(line) - 1, format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf() returns the untruncated length. With 511 bytes allowed it stores at most 510
    // characters and a NUL, so a 600-character message is cut to 510, and the newline then
    // replaces the NUL.
    if (static_cast<size_t>(length) > sizeof(line) - 2) length = sizeof(line) - 2;
    line[length++] = '\n';
    ssize_t written;
    do {
        // EINTR means that a signal came before a byte was written, so repeating cannot duplicate
        // output.
        written = write(STDERR_FILENO, line, static_cast<size_t>(length));
    } while (written < 0 && errno == EINTR);
}

void awaitProcessEnd() {
    // Nothing ever notifies: the wait only ends with the process, or at the bound.
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    // The constant false predicate sends spurious wakeups back to waiting.
    never.wait_for(lock, std::chrono::seconds(60), [] { return false; });
}

::testing::Matcher<const std::string&> ContainsInOrder(std::vector<std::string> parts) {
    // MakeMatcher() takes ownership of the raw pointer.
    return ::testing::MakeMatcher(new InOrderMatcher(std::move(parts)));
}

::testing::Matcher<const std::string&> ContainsTimes(std::string part, size_t times) {
    return ::testing::MakeMatcher(new TimesMatcher(std::move(part), times));
}

}  // namespace kivtest
