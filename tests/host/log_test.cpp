// The host log: the threadtime lines on standard error, the ANDROID_LOG_TAGS filter and the
// capture hook. The filter is read at the first line a process logs, so every test that looks
// at standard error runs in a fresh child process.

#include <gtest/gtest.h>
#include <log/HostLogCapture.h>
#include <log/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using android::host::LogCapture;
using android::host::LogLine;
using namespace std::chrono_literals;

constexpr auto kWait = 60s;

int currentTid() { return static_cast<int>(syscall(SYS_gettid)); }

// Runs `body` with standard error sent to a temporary file; returns what was written.
std::string stderrOf(const std::function<void()>& body) {
    FILE* file = tmpfile();
    int saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    rewind(file);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, n);
    fclose(file);
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The fields of one threadtime line.
struct Fields {
    int month, day, hour, minute;
    int pid, tid;
    char letter;
    std::string tag, message;
    std::string afterTime;  // everything after "MM-DD hh:mm:ss.mmm "
};

bool parse(const std::string& line, Fields* out) {
    // The timestamp has fixed columns: 'd' is a digit, anything else stands for itself.
    static const char kStamp[] = "dd-dd dd:dd:dd.ddd ";
    constexpr size_t kStampLen = sizeof(kStamp) - 1;
    if (line.size() < kStampLen) return false;
    for (size_t i = 0; i < kStampLen; ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (kStamp[i] == 'd' ? !digit : line[i] != kStamp[i]) return false;
    }
    auto number = [&](size_t at) { return std::stoi(line.substr(at, 2)); };
    Fields f{number(0), number(3), number(6), number(9), 0, 0, '?', "", "", line.substr(kStampLen)};
    // " *PID +TID L TAG: MESSAGE"
    const char* p = f.afterTime.c_str();
    char* end;
    f.pid = static_cast<int>(strtol(p, &end, 10));
    if (end == p || *end != ' ') return false;
    p = end;
    f.tid = static_cast<int>(strtol(p, &end, 10));
    if (end == p || end[0] != ' ' || end[1] == '\0' || end[2] != ' ') return false;
    f.letter = end[1];
    if (std::string("VDIWEF").find(f.letter) == std::string::npos) return false;
    std::string rest(end + 3);
    size_t colon = rest.find(": ");
    if (colon == std::string::npos) return false;
    f.tag = rest.substr(0, colon);
    f.message = rest.substr(colon + 2);
    *out = f;
    return true;
}

// Runs `check` in a fresh process, ANDROID_LOG_TAGS set to `tags` (unset when null). `check`
// returns "" when all is well, otherwise what went wrong.
void expectInFreshProcess(const char* tags, const std::function<std::string()>& check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
            {
                if (tags != nullptr) {
                    setenv("ANDROID_LOG_TAGS", tags, 1);
                } else {
                    unsetenv("ANDROID_LOG_TAGS");
                }
                std::string problem = check();
                if (!problem.empty()) fprintf(stderr, "%s\n", problem.c_str());
                _exit(problem.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
}

// Each priority is one line "MM-DD hh:mm:ss.mmm  PID  TID L TAG: MESSAGE" in local time, with
// PID and TID right-aligned in five columns.
TEST(LogOutputTest, WritesThreadtimeLines) {
    expectInFreshProcess(nullptr, []() -> std::string {
        // Local time 5:45 ahead of UTC, so that a line stamped in UTC shows.
        setenv("TZ", "KIV-05:45", 1);
        tzset();
        const struct {
            int prio;
            char letter;
        } kPriorities[] = {{ANDROID_LOG_VERBOSE, 'V'}, {ANDROID_LOG_DEBUG, 'D'},
                           {ANDROID_LOG_INFO, 'I'},    {ANDROID_LOG_WARN, 'W'},
                           {ANDROID_LOG_ERROR, 'E'},   {ANDROID_LOG_FATAL, 'F'}};
        time_t before = time(nullptr);
        std::string out = stderrOf([&] {
            for (const auto& p : kPriorities) {
                __android_log_print(p.prio, "fmt_tag", "value %d of %s", 42, "answers");
            }
        });
        time_t after = time(nullptr);
        std::vector<std::string> lines = linesOf(out);
        if (lines.size() != 6 || out.back() != '\n') return "expected 6 lines, got:\n" + out;
        for (size_t i = 0; i < lines.size(); ++i) {
            Fields f;
            if (!parse(lines[i], &f)) return "not a threadtime line: " + lines[i];
            char expected[128];
            snprintf(expected, sizeof(expected), "%5d %5d %c fmt_tag: value 42 of answers",
                     static_cast<int>(getpid()), currentTid(), kPriorities[i].letter);
            if (f.afterTime != expected)
                return "got '" + f.afterTime + "', expected '" + expected + "'";
            struct tm local;
            localtime_r(&before, &local);
            if (before / 60 == after / 60 &&
                (f.month != local.tm_mon + 1 || f.day != local.tm_mday || f.hour != local.tm_hour ||
                 f.minute != local.tm_min)) {
                return "not stamped in local time: " + lines[i];
            }
        }
        return std::string();
    });
}

// A message of several lines gives one prefixed line each; a long one is cut to one line that
// fits in a single write; a null tag is the empty tag.
TEST(LogOutputTest, SplitsAndTruncatesMessages) {
    const struct {
        const char* name;
        const char* tag;
        std::string message;
        std::vector<std::string> expectedTexts;  // empty: check the truncation instead
        std::string expectedTag;
    } kCases[] = {
            {"two lines", "t", "first\nsecond", {"first", "second"}, "t"},
            {"trailing newline", "t", "only\n", {"only"}, "t"},
            {"empty", "t", "", {""}, "t"},
            {"null tag", nullptr, "untagged", {"untagged"}, ""},
            {"long", "t", std::string(10000, 'x'), {}, "t"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        expectInFreshProcess(nullptr, [&c]() -> std::string {
            std::string out = stderrOf(
                    [&] { __android_log_write(ANDROID_LOG_INFO, c.tag, c.message.c_str()); });
            std::vector<std::string> lines = linesOf(out);
            std::vector<std::string> texts;
            for (const std::string& line : lines) {
                Fields f;
                if (!parse(line, &f)) return "not a threadtime line: " + line;
                if (f.tag != c.expectedTag) return "wrong tag in: " + line;
                texts.push_back(f.message);
            }
            if (!c.expectedTexts.empty()) {
                return texts == c.expectedTexts ? std::string() : "unexpected lines:\n" + out;
            }
            if (texts.size() != 1 || out.size() > 4096 || texts[0].size() < 3000 ||
                texts[0] != std::string(texts[0].size(), 'x')) {
                return "not one truncated line of at most 4096 bytes:\n" + out;
            }
            return std::string();
        });
    }
}

// Lines logged by several threads at once come out whole, each with its own thread's TID.
TEST(LogOutputTest, ThreadsNeverInterleave) {
    expectInFreshProcess(nullptr, []() -> std::string {
        constexpr int kThreads = 8;
        constexpr int kLines = 200;
        std::string out = stderrOf([] {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([t] {
                    int tid = currentTid();
                    for (int i = 0; i < kLines; ++i) {
                        __android_log_print(ANDROID_LOG_DEBUG, "mt", "thread %d line %d tid %d %s",
                                            t, i, tid, std::string(100, 'p').c_str());
                    }
                });
            }
            for (auto& thread : threads) thread.join();
        });
        std::set<std::pair<int, int>> seen;
        for (const std::string& line : linesOf(out)) {
            Fields f;
            int t, i, tid;
            if (!parse(line, &f) ||
                sscanf(f.message.c_str(), "thread %d line %d tid %d", &t, &i, &tid) != 3 ||
                f.message.size() < 100 ||
                f.message.substr(f.message.size() - 100) != std::string(100, 'p')) {
                return "damaged line: " + line;
            }
            if (f.tid != tid) return "wrong TID in: " + line;
            seen.insert({t, i});
        }
        if (seen.size() != kThreads * kLines) return "lines missing";
        return std::string();
    });
}

// ANDROID_LOG_TAGS decides what reaches standard error; captures see every message anyway.
TEST(LogFilterTest, FiltersByTagAndPriority) {
    const char* const kTags[] = {"kiv_file_hidl", "other"};
    const std::set<std::string> kEverything = {
            "V kiv_file_hidl", "D kiv_file_hidl", "I kiv_file_hidl", "W kiv_file_hidl",
            "E kiv_file_hidl", "F kiv_file_hidl", "V other",         "D other",
            "I other",         "W other",         "E other",         "F other"};
    const std::set<std::string> kErrorsOnly = {"E kiv_file_hidl", "F kiv_file_hidl", "E other",
                                               "F other"};
    const std::set<std::string> kFatalKivEveryOther = {
            "F kiv_file_hidl", "V other", "D other", "I other", "W other", "E other", "F other"};
    const struct {
        const char* tags;
        std::set<std::string> expected;  // "L tag" of the lines written
    } kCases[] = {
            {nullptr,
             {"V kiv_file_hidl", "D kiv_file_hidl", "I kiv_file_hidl", "W kiv_file_hidl",
              "E kiv_file_hidl", "F kiv_file_hidl", "V other", "D other", "I other", "W other",
              "E other", "F other"}},
            {"*:e", {"E kiv_file_hidl", "F kiv_file_hidl", "E other", "F other"}},
            {"*:s", {}},
            {"kiv_file_hidl:d *:s",
             {"D kiv_file_hidl", "I kiv_file_hidl", "W kiv_file_hidl", "E kiv_file_hidl",
              "F kiv_file_hidl"}},
            {"other:W",
             {"V kiv_file_hidl", "D kiv_file_hidl", "I kiv_file_hidl", "W kiv_file_hidl",
              "E kiv_file_hidl", "F kiv_file_hidl", "W other", "E other", "F other"}},
            {"  *:f   other:e  kiv_file_hidl:i ",
             {"I kiv_file_hidl", "W kiv_file_hidl", "E kiv_file_hidl", "F kiv_file_hidl", "E other",
              "F other"}},
            // Letters in either case; digits are the priority's number, 8 and 9 mean verbose.
            {"*:E", kErrorsOnly},
            {"*:6", kErrorsOnly},
            {"*:0", kEverything},
            {"*:7 other:8", kFatalKivEveryOther},
            {"*:7 other:9", kFatalKivEveryOther},
            {"*:7 other:2", kFatalKivEveryOther},
            {"*:s other:3", {"D other", "I other", "W other", "E other", "F other"}},
            // A tag alone means verbose, "*" alone means debug.
            {"*:f other", kFatalKivEveryOther},
            {"*",
             {"D kiv_file_hidl", "I kiv_file_hidl", "W kiv_file_hidl", "E kiv_file_hidl",
              "F kiv_file_hidl", "D other", "I other", "W other", "E other", "F other"}},
            // Of several rules for one tag, the last wins.
            {"other:v *:e other:f *:f", {"F kiv_file_hidl", "F other"}},
            {"*:s\tother:s other:e", {"E other", "F other"}},
            // An unknown letter, an empty priority or tag, or a priority of two characters makes
            // the whole string invalid: every priority is written, as when it is unset.
            {"*:e bogus:q", kEverything},
            {"*:e other:", kEverything},
            {"*:e :d", kEverything},
            {"*:ee", kEverything},
            {"*:s other:-1", kEverything},
            {"", kEverything},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.tags != nullptr ? c.tags : "(unset)");
        expectInFreshProcess(c.tags, [&]() -> std::string {
            LogCapture capture;
            std::string out = stderrOf([&] {
                for (const char* tag : kTags) {
                    for (int prio = ANDROID_LOG_VERBOSE; prio <= ANDROID_LOG_FATAL; ++prio) {
                        __android_log_print(prio, tag, "at %d", prio);
                    }
                }
            });
            std::set<std::string> written;
            for (const std::string& line : linesOf(out)) {
                Fields f;
                if (!parse(line, &f)) return "not a threadtime line: " + line;
                written.insert(std::string(1, f.letter) + " " + f.tag);
            }
            if (written != c.expected) return "unexpected lines:\n" + out;
            if (capture.lines().size() != 12) return std::string("capture missed messages");
            return std::string();
        });
    }
}

// The filter is the one in force at the first message; later changes are not seen.
TEST(LogFilterTest, ReadsTheFilterOnce) {
    expectInFreshProcess("*:e", []() -> std::string {
        std::string out = stderrOf([] {
            ALOGE("before");
            unsetenv("ANDROID_LOG_TAGS");
            ALOGD("after");
        });
        std::vector<std::string> lines = linesOf(out);
        Fields f;
        if (lines.size() != 1 || !parse(lines[0], &f) || f.message != "before") {
            return "unexpected lines:\n" + out;
        }
        return std::string();
    });
}

// A capture receives, whole and in order, the messages of every thread logged while it lives.
TEST(LogCaptureTest, ReceivesMessagesOfAllThreads) {
    constexpr int kThreads = 4;
    constexpr int kMessages = 50;
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i) {
                __android_log_print(ANDROID_LOG_INFO, "capture_mt", "t%d m%d", t, i);
            }
        });
    }
    for (int t = 0; t < kThreads; ++t) {
        std::string last = "t" + std::to_string(t) + " m" + std::to_string(kMessages - 1);
        EXPECT_TRUE(capture.waitFor(ANDROID_LOG_INFO, "capture_mt", last, kWait)) << last;
    }
    for (auto& thread : threads) thread.join();

    std::vector<int> next(kThreads, 0);
    for (const LogLine& line : capture.lines()) {
        if (line.tag != "capture_mt") continue;
        int t, i;
        ASSERT_EQ(sscanf(line.message.c_str(), "t%d m%d", &t, &i), 2) << line.message;
        EXPECT_EQ(i, next[t]++) << "out of order for thread " << t;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kMessages));
    EXPECT_EQ(capture.count(ANDROID_LOG_INFO, "capture_mt", "t0 m0"), 1u);
}

// Matching is exact on priority, tag and text, and waitFor gives up after its timeout.
TEST(LogCaptureTest, MatchesExactly) {
    LogCapture capture;
    std::thread logger([] { __android_log_write(ANDROID_LOG_WARN, "exact", "the text"); });
    EXPECT_TRUE(capture.waitFor(ANDROID_LOG_WARN, "exact", "the text", kWait));
    logger.join();
    EXPECT_FALSE(capture.contains(ANDROID_LOG_ERROR, "exact", "the text"));
    EXPECT_FALSE(capture.contains(ANDROID_LOG_WARN, "exac", "the text"));
    EXPECT_FALSE(capture.contains(ANDROID_LOG_WARN, "exact", "the tex"));
    EXPECT_FALSE(capture.waitFor(ANDROID_LOG_WARN, "exact", "never logged", 50ms));
}

// Each capture sees exactly the messages of its own lifetime, unabridged; clear() forgets.
TEST(LogCaptureTest, CapturesLiveIndependently) {
    LogCapture outer;
    std::string longText(10000, 'L');
    {
        LogCapture inner;
        ALOGI("during inner");
        __android_log_print(ANDROID_LOG_INFO, "long", "%s", longText.c_str());
        EXPECT_TRUE(inner.contains(ANDROID_LOG_INFO, "", "during inner"));
        EXPECT_TRUE(inner.contains(ANDROID_LOG_INFO, "long", longText));
    }
    ALOGI("after inner");
    LogCapture late;
    EXPECT_TRUE(outer.contains(ANDROID_LOG_INFO, "", "during inner"));
    EXPECT_TRUE(outer.contains(ANDROID_LOG_INFO, "", "after inner"));
    EXPECT_FALSE(late.contains(ANDROID_LOG_INFO, "", "after inner"));
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
}

}  // namespace
