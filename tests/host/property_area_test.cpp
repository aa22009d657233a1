// The property area shared between processes: a value set in one process is read by the next
// call in another (tools included); a writer killed anywhere leaves whole values and a sound area;
// a full area refuses; bad names, values and area files are each refused with a clear error and
// lose nothing of another property.

#include <cutils/HostProperties.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <log/HostLogCapture.h>
#include <log/log.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#define _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_
#include <sys/_system_properties.h>

#include "tool_run.h"

namespace {

using kivtest::readFile;
using kivtest::runTool;
using kivtest::ToolRun;

using ::android::host::LogCapture;
using ::android::host::PropertyWriteStep;

std::string get(const char* name) {
    char value[PROPERTY_VALUE_MAX];
    property_get(name, value, "");
    return value;
}

// The exit status of a forked child running `body`; -signal when a signal ended it.
int inChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A fresh runtime folder, removed again with its area.
class TempRuntimeDir {
  public:
    TempRuntimeDir() {
        char pattern[] = "/tmp/kiv-area-test-XXXXXX";
        mPath = mkdtemp(pattern);
    }
    ~TempRuntimeDir() { system(("rm -rf '" + mPath + "'").c_str()); }
    const std::string& path() const { return mPath; }
    std::string area() const { return mPath + "/properties"; }

  private:
    std::string mPath;
};

class PropertyAreaTest : public ::testing::Test {
  protected:
    void SetUp() override { android::host::clearAllProperties(); }
    void TearDown() override { android::host::clearAllProperties(); }
};

// A value set in one process is read by the next call in another, in both directions, through
// the library's interface and through getprop and setprop.
TEST_F(PropertyAreaTest, ValuesCrossProcesses) {
    ASSERT_EQ(0, property_set("t.cross.parent", "from parent"));
    EXPECT_EQ(0, inChild([] { return get("t.cross.parent") == "from parent" ? 0 : 1; }));
    EXPECT_EQ(0, inChild([] { return property_set("t.cross.child", "from child"); }));
    EXPECT_EQ("from child", get("t.cross.child"));

    EXPECT_EQ(0, runTool({KIV_SETPROP, "t.cross.tool", "set by setprop"}).exitCode());
    EXPECT_EQ("set by setprop", get("t.cross.tool"));
    ToolRun read = runTool({KIV_GETPROP, "t.cross.parent"});
    EXPECT_EQ(0, read.exitCode());
    EXPECT_EQ("from parent\n", read.out);
    EXPECT_EQ("fallback\n", runTool({KIV_GETPROP, "t.cross.unset", "fallback"}).out);

    // The listing: every set property, sorted by name.
    ASSERT_EQ(0, property_set("t.cross.child", ""));  // cleared: still listed, as on a device
    std::istringstream listing(runTool({KIV_GETPROP}).out);
    std::string line, ours;
    while (std::getline(listing, line)) {
        if (line.rfind("[t.cross.", 0) == 0) ours += line + "\n";
    }
    EXPECT_EQ(
            "[t.cross.child]: []\n[t.cross.parent]: [from parent]\n"
            "[t.cross.tool]: [set by setprop]\n",
            ours);
}

// setprop refuses what the area refuses, with a message and status 1; -f loads a file and
// reports its bad lines while applying the good ones.
TEST_F(PropertyAreaTest, SetpropRefusesAndLoadsFiles) {
    ToolRun refused = runTool({KIV_SETPROP, "t.tool", std::string(92, 'v')});
    EXPECT_EQ(1, refused.exitCode());
    EXPECT_NE(std::string::npos, refused.err.find("more than 91 characters")) << refused.err;
    EXPECT_EQ(1, runTool({KIV_SETPROP, "bad name", "x"}).exitCode());
    EXPECT_EQ(1, runTool({KIV_SETPROP, "only.a.name"}).exitCode());

    char path[] = "/tmp/kiv-props-XXXXXX";
    const int fd = mkstemp(path);
    const std::string content =
            "# reference device\n\n  ro.product.manufacturer = DRAVENTO  \n"
            "ro.product.model=reference board for arm64\nno equals sign\nbad..name=1\n"
            "t.empty=\n";
    ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
    close(fd);
    ASSERT_EQ(0, property_set("t.empty", "was set"));
    ToolRun load = runTool({KIV_SETPROP, "-f", path});
    EXPECT_EQ(1, load.exitCode());
    EXPECT_NE(std::string::npos, load.err.find(std::string(path) + ":5: not a name=value line"))
            << load.err;
    EXPECT_NE(std::string::npos, load.err.find(std::string(path) + ":6: the name holds \"..\""))
            << load.err;
    EXPECT_EQ("DRAVENTO", get("ro.product.manufacturer"));
    EXPECT_EQ("reference board for arm64", get("ro.product.model"));
    EXPECT_EQ("", get("t.empty"));

    std::string error;
    EXPECT_FALSE(android::host::loadPropertyFile("/nonexistent/props", &error));
    EXPECT_NE(std::string::npos, error.find("/nonexistent/props: cannot read")) << error;
    unlink(path);
}

// Bad names and values: each refused with -1 and an error line; nothing else changes.
TEST_F(PropertyAreaTest, BadNamesAndValuesAreRefused) {
    const struct {
        const char* what;
        std::string name;
        std::string value;
        bool accepted;
    } kCases[] = {
            {"empty name", "", "v", false},
            {"one character", "a", "v", true},
            {"one dot", ".", "v", false},
            {"several hundred characters", "t." + std::string(300, 'n'), "v", true},
            {"1025 characters", std::string(1025, 'n'), "v", true},
            {"thousands of characters", std::string(5000, 'n'), "v", true},
            {"two dots", "t..sentinel", "v", false},
            {"leading dot", ".t.x", "v", false},
            {"trailing dot", "t.x.", "v", false},
            {"blank", "t.a b", "v", false},
            {"tab", "t.a\tb", "v", false},
            {"control character", "t.a\x01b", "v", false},
            {"newline", "t.a\nb", "v", false},
            {"non-ASCII", "t.\xc3\xa9", "v", false},
            {"slash", "t/x", "v", false},
            {"91 characters", "t.value", std::string(91, 'v'), true},
            {"92 characters", "t.value", std::string(92, 'w'), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, property_set("t.sentinel", "kept"));
        ASSERT_EQ(0, property_set("t.value", "old"));
        LogCapture capture;
        const int result = property_set(c.name.c_str(), c.value.c_str());
        if (c.accepted) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(c.value, get(c.name.c_str()));
            EXPECT_EQ(0u, capture.lines().size());
        } else {
            EXPECT_EQ(-1, result);
            const auto lines = capture.lines();
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].prio);
            EXPECT_EQ(0u, lines[0].message.find("cannot set property")) << lines[0].message;
            if (c.name == "t.value") {
                EXPECT_EQ("old", get("t.value"));
            } else {
                EXPECT_EQ(nullptr, __system_property_find(c.name.c_str()));
            }
        }
        EXPECT_EQ("kept", get("t.sentinel"));
    }
    EXPECT_EQ(-1, __system_property_set("t.null", nullptr));
}

// A full area refuses a new property with -1 and an error line; every property it holds keeps
// its value and can still be changed and cleared. Runs in a runtime folder of its own.
TEST(PropertyAreaFullTest, FullAreaRefusesAndKeepsEverything) {
    TempRuntimeDir dir;
    // Only other programs map this folder's area, never this process.
    ASSERT_EQ(0, runTool({KIV_SETPROP, "t.first", "1"}, dir.path()).exitCode());
    // One setprop offers 5000 new names, in order; those that no longer fit are refused.
    char fillPath[] = "/tmp/kiv-fill-XXXXXX";
    const int fd = mkstemp(fillPath);
    ASSERT_GE(fd, 0);
    std::string fill;
    for (int i = 0; i < 5000; ++i) {
        fill += "t.fill." + std::to_string(i) + "=v" + std::to_string(i) + "\n";
    }
    ASSERT_EQ(static_cast<ssize_t>(fill.size()), write(fd, fill.data(), fill.size()));
    close(fd);
    ToolRun filled = runTool({KIV_SETPROP, "-f", fillPath}, dir.path());
    unlink(fillPath);
    EXPECT_EQ(1, filled.exitCode());
    EXPECT_NE(std::string::npos, filled.err.find("is full")) << filled.err.substr(0, 2000);
    // Line N names t.fill.(N-1): the first refused line tells how many were added.
    const size_t refusal = filled.err.find(std::string(fillPath) + ":");
    ASSERT_NE(std::string::npos, refusal) << filled.err.substr(0, 2000);
    const int added = atoi(filled.err.c_str() + refusal + strlen(fillPath) + 1) - 1;
    EXPECT_GT(added, 1000);
    EXPECT_LT(added, 5000);
    EXPECT_EQ("\n", runTool({KIV_GETPROP, "t.fill." + std::to_string(added)}, dir.path()).out);
    ToolRun refused = runTool({KIV_SETPROP, "t.one.more", "x"}, dir.path());
    EXPECT_EQ(1, refused.exitCode());
    EXPECT_NE(std::string::npos, refused.err.find("is full")) << refused.err;
    EXPECT_EQ("1\n", runTool({KIV_GETPROP, "t.first"}, dir.path()).out);
    EXPECT_EQ("v0\n", runTool({KIV_GETPROP, "t.fill.0"}, dir.path()).out);
    EXPECT_EQ("v" + std::to_string(added - 1) + "\n",
              runTool({KIV_GETPROP, "t.fill." + std::to_string(added - 1)}, dir.path()).out);
    EXPECT_EQ(0, runTool({KIV_SETPROP, "t.fill.0", "changed"}, dir.path()).exitCode());
    EXPECT_EQ("changed\n", runTool({KIV_GETPROP, "t.fill.0"}, dir.path()).out);
    EXPECT_EQ(0, runTool({KIV_SETPROP, "t.first", ""}, dir.path()).exitCode());
    EXPECT_EQ("\n", runTool({KIV_GETPROP, "t.first"}, dir.path()).out);
}

// An area file that cannot be used is refused with one error line naming it and the reason:
// reads give "not set", writes fail, and the file is left exactly as it was.
TEST(PropertyAreaFileTest, UnusableFilesAreRefusedAndLeftAlone) {
    const struct {
        const char* what;
        std::function<void(const std::string& area)> spoil;
        const char* reason;
        bool needsRoot;
    } kCases[] = {
            {"truncated",
             [](const std::string& area) { ASSERT_EQ(0, truncate(area.c_str(), 4096)); },
             "size 4096 bytes", false},
            {"truncated to nothing",
             [](const std::string& area) { ASSERT_EQ(0, truncate(area.c_str(), 0)); },
             "size 0 bytes", false},
            {"too large",
             [](const std::string& area) {
                 struct stat st;
                 ASSERT_EQ(0, stat(area.c_str(), &st));
                 ASSERT_EQ(0, truncate(area.c_str(), st.st_size + 1));
             },
             "expected", false},
            {"wrong version",
             [](const std::string& area) {
                 const int fd = open(area.c_str(), O_WRONLY);
                 const uint32_t version = 7;
                 ASSERT_EQ(4, pwrite(fd, &version, 4, 8));
                 close(fd);
             },
             "version 7", false},
            {"wrong magic",
             [](const std::string& area) {
                 const int fd = open(area.c_str(), O_WRONLY);
                 ASSERT_EQ(4, pwrite(fd, "XXXX", 4, 0));
                 close(fd);
             },
             "wrong magic", false},
            {"a directory",
             [](const std::string& area) {
                 unlink(area.c_str());
                 ASSERT_EQ(0, mkdir(area.c_str(), 0700));
             },
             "is not a regular file", false},
            {"a FIFO",
             [](const std::string& area) {
                 unlink(area.c_str());
                 ASSERT_EQ(0, mkfifo(area.c_str(), 0600));
             },
             "is not a regular file", false},
            {"a symbolic link",
             [](const std::string& area) {
                 ASSERT_EQ(0, rename(area.c_str(), (area + ".real").c_str()));
                 ASSERT_EQ(0, symlink((area + ".real").c_str(), area.c_str()));
             },
             "is a symbolic link", false},
            {"writable by others",
             [](const std::string& area) { ASSERT_EQ(0, chmod(area.c_str(), 0666)); },
             "mode 0666 lets others write it", false},
            {"writable by the group",
             [](const std::string& area) { ASSERT_EQ(0, chmod(area.c_str(), 0620)); },
             "mode 0620 lets others write it", false},
            {"owned by another user",
             [](const std::string& area) { ASSERT_EQ(0, chown(area.c_str(), 4321, 4321)); },
             "owned by uid 4321", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;  // only root can give a file away
        TempRuntimeDir dir;
        ASSERT_EQ(0, runTool({KIV_SETPROP, "t.kept", "old value"}, dir.path()).exitCode());
        c.spoil(dir.area());
        struct stat st;
        const bool regular = lstat(dir.area().c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const std::string before = regular ? readFile(dir.area()) : "";

        ToolRun set = runTool({KIV_SETPROP, "t.kept", "new"}, dir.path());
        EXPECT_EQ(1, set.exitCode());
        EXPECT_NE(std::string::npos, set.err.find("property area " + dir.area() + ": ")) << set.err;
        EXPECT_NE(std::string::npos, set.err.find(c.reason)) << set.err;
        EXPECT_NE(std::string::npos, set.err.find("every property reads as unset")) << set.err;
        ToolRun read = runTool({KIV_GETPROP, "t.kept", "unset"}, dir.path());
        EXPECT_EQ("unset\n", read.out);
        if (regular) {
            EXPECT_TRUE(before == readFile(dir.area())) << "the file was changed";
        }
    }
}

// A writer killed at each point of a change or an addition: readers see the old or the new value
// whole, the next writer completes the area's bookkeeping (one warning line, the area serial
// moves) and every other property keeps its value.
TEST_F(PropertyAreaTest, WriterKilledAtEachStepLeavesWholeValues) {
    const struct {
        PropertyWriteStep step;
        bool adds;     // the killed write adds t.step.new; else it changes t.step.value
        bool visible;  // whether the killed write's value is in force afterwards
    } kCases[] = {
            {PropertyWriteStep::kMarked, false, false},
            {PropertyWriteStep::kHalfValue, false, false},
            {PropertyWriteStep::kValueWritten, false, false},
            {PropertyWriteStep::kValuePublished, false, true},
            {PropertyWriteStep::kMarked, true, false},
            {PropertyWriteStep::kNameCopied, true, false},
            {PropertyWriteStep::kNameReserved, true, false},
            {PropertyWriteStep::kEntryPublished, true, true},
    };
    int round = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE("step " + std::to_string(static_cast<int>(c.step)) +
                     (c.adds ? " of an addition" : " of a change"));
        const std::string newName = "t.step.new" + std::to_string(round++);
        const std::string oldValue(80, 'o');
        const std::string newValue(91, 'N');
        ASSERT_EQ(0, property_set("t.step.value", oldValue.c_str()));
        ASSERT_EQ(0, property_set("t.step.other", "other"));
        const std::string target = c.adds ? newName : "t.step.value";
        const int status = inChild([&] {
            android::host::killAtPropertyWriteStep(c.step);
            property_set(target.c_str(), newValue.c_str());
            return 0;
        });
        ASSERT_EQ(-SIGKILL, status);
        const std::string expected = c.visible ? newValue : (c.adds ? "" : oldValue);
        EXPECT_EQ(expected, get(target.c_str()));
        EXPECT_EQ("other", get("t.step.other"));

        const uint32_t serialBefore = __system_property_area_serial();
        LogCapture capture;
        ASSERT_EQ(0, property_set("t.step.after", std::to_string(round).c_str()));
        EXPECT_GE(__system_property_area_serial(), serialBefore + 2);  // recovery and the write
        ASSERT_EQ(1u, capture.lines().size());
        EXPECT_NE(std::string::npos, capture.lines()[0].message.find("died during a write"));
        EXPECT_EQ(std::to_string(round), get("t.step.after"));
        EXPECT_EQ(expected, get(target.c_str()));
        ASSERT_EQ(0, property_set(target.c_str(), "rewritten"));
        EXPECT_EQ("rewritten", get(target.c_str()));
    }
}

// The value written at step i: one letter repeated to a length the letter decides, so that any
// mix of two values, or a cut one, shows.
std::string wholeValue(unsigned i) {
    const char letter = static_cast<char>('A' + i % 26);
    return std::string(10 + (letter - 'A') * 3, letter);
}

bool isWhole(const std::string& value) {
    if (value.empty()) return false;
    const char letter = value[0];
    return letter >= 'A' && letter <= 'Z' && value == std::string(10 + (letter - 'A') * 3, letter);
}

// Writers killed (SIGKILL) at random points of thousands of writes, while readers in other
// processes check every value they read: each one is a whole written value, and the area stays
// usable for the next writer.
TEST_F(PropertyAreaTest, WritersKilledAtRandomWhileOtherProcessesRead) {
    ASSERT_EQ(0, property_set("t.torn", wholeValue(0).c_str()));
    ASSERT_EQ(0, property_set("t.torn.other", "untouched"));
    constexpr int kReaders = 3;
    std::vector<pid_t> readers;
    int reading[2];  // each reader writes a byte after its first read
    ASSERT_EQ(0, pipe(reading));
    for (int r = 0; r < kReaders; ++r) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(120);  // a reader that never ends fails the test instead of hanging it
            close(reading[0]);
            long bad = 0;
            long reads = 0;
            while (get("t.torn.stop") != "1") {
                const std::string value = get("t.torn");
                if (!isWhole(value)) ++bad;
                if (get("t.torn.other") != "untouched") ++bad;
                if (++reads == 1) {
                    const char byte = 1;
                    ssize_t ignored = write(reading[1], &byte, 1);
                    (void)ignored;
                }
            }
            _exit(bad == 0 && reads > 0 ? 0 : 1);
        }
        readers.push_back(pid);
    }
    // The writers start once every reader is reading, however late the readers are scheduled.
    close(reading[1]);
    int started = 0;
    for (char byte; started < kReaders && read(reading[0], &byte, 1) == 1;) ++started;
    close(reading[0]);
    EXPECT_EQ(kReaders, started) << "a reader ended before its first read";

    std::mt19937 random(12345);
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t writer = fork();
        if (pid_t{0} == writer) {
            for (unsigned i = 0;; ++i) property_set("t.torn", wholeValue(i).c_str());
        }
        // A random point in the writer's stream of writes; the pause only picks where it dies.
        usleep(std::uniform_int_distribution<unsigned>(100, 3000)(random));
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(isWhole(get("t.torn"))) << get("t.torn");
    }
    ASSERT_EQ(0, property_set("t.torn.stop", "1"));
    for (pid_t reader : readers) {
        int status = 0;
        waitpid(reader, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "a reader saw a value that was not written whole, or hung";
    }
    ASSERT_EQ(0, property_set("t.torn", "final"));
    EXPECT_EQ("final", get("t.torn"));
    EXPECT_EQ("untouched", get("t.torn.other"));
}

// The serials: a property's serial moves with each change of its value, the area's with every
// change and addition, and a found prop_info stays the same.
TEST_F(PropertyAreaTest, SerialsMoveWithEveryChange) {
    ASSERT_EQ(0, property_set("t.serial", "1"));
    const prop_info* pi = __system_property_find("t.serial");
    ASSERT_NE(nullptr, pi);
    uint32_t serial = __system_property_serial(pi);
    uint32_t area = __system_property_area_serial();
    for (const char* value : {"2", "2", "", "3"}) {
        ASSERT_EQ(0, property_set("t.serial", value));
        EXPECT_NE(serial, __system_property_serial(pi));
        EXPECT_GT(__system_property_area_serial(), area);
        serial = __system_property_serial(pi);
        area = __system_property_area_serial();
        EXPECT_EQ(pi, __system_property_find("t.serial"));
    }
    ASSERT_EQ(0, property_set("t.serial.added", "x"));
    EXPECT_GT(__system_property_area_serial(), area);
    EXPECT_EQ(serial, __system_property_serial(pi));

    struct Seen {
        std::string name, value;
        uint32_t serial;
    } seen{};
    __system_property_read_callback(
            pi,
            [](void* cookie, const char* name, const char* value, uint32_t s) {
                *static_cast<Seen*>(cookie) = {name, value, s};
            },
            &seen);
    EXPECT_EQ("t.serial", seen.name);
    EXPECT_EQ("3", seen.value);
    EXPECT_EQ(serial, seen.serial);
}

}  // namespace
