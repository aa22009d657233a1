// The rest of the platform's property interface on the host area: the deprecated calls and
// waiting for a change; empty and long ro.* values as on a device; readers that survive a
// damaged area; a writer lock that is held for good; bounded property files; and the order of
// writes and reads on which lock-free readers and caches rely, pinned with hooks at each step
// rather than with timing.

#include <cutils/HostProperties.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <log/HostLogCapture.h>
#include <log/log.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/system_properties.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define _REALLY_INCLUDE_SYS__SYSTEM_PROPERTIES_H_
#include <sys/_system_properties.h>

#include "PropertyArea.h"
#include "tool_run.h"

namespace {

using kivtest::readFile;
using kivtest::runTool;
using kivtest::ToolRun;

using ::android::host::LogCapture;
using ::android::host::PropertyReadStep;
using ::android::host::PropertyWriteStep;
namespace area = ::android::host::details;

constexpr char kLongValueText[] = "Must use __system_property_read_callback() to read";

std::string get(const std::string& name) {
    char value[PROPERTY_VALUE_MAX];
    property_get(name.c_str(), value, "");
    return value;
}

struct Seen {
    bool called = false;
    std::string name;
    std::string value;
    uint32_t serial = 0;
};

// What __system_property_read_callback hands over; `called` false when it calls nothing.
Seen readWhole(const prop_info* pi) {
    Seen seen;
    __system_property_read_callback(
            pi,
            [](void* cookie, const char* name, const char* value, uint32_t serial) {
                *static_cast<Seen*>(cookie) = {true, name, value, serial};
            },
            &seen);
    return seen;
}

// A file in /tmp with `content`, removed again.
class TempFile {
  public:
    explicit TempFile(const std::string& content) {
        char pattern[] = "/tmp/kiv-props-XXXXXX";
        const int fd = mkstemp(pattern);
        mPath = pattern;
        EXPECT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
        close(fd);
    }
    ~TempFile() { unlink(mPath.c_str()); }
    const std::string& path() const { return mPath; }

  private:
    std::string mPath;
};

// A second mapping of this process's own area file, through which a test damages it the way a
// stray write would, and repairs it again.
class AreaFile {
  public:
    AreaFile() {
        const std::string path = std::string(getenv("KIV_HOST_RUNTIME_DIR")) + "/properties";
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        void* base = mmap(nullptr, area::kAreaFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        mBase = base == MAP_FAILED ? nullptr : static_cast<char*>(base);
    }
    ~AreaFile() {
        if (mBase != nullptr) munmap(mBase, area::kAreaFileSize);
    }
    bool mapped() const { return mBase != nullptr; }
    area::AreaHeader& header() { return *reinterpret_cast<area::AreaHeader*>(mBase); }
    // The entry of `name`, found by its name in the pool.
    prop_info* entry(const std::string& name) {
        auto* table = reinterpret_cast<prop_info*>(mBase + area::kEntriesOffset);
        for (uint32_t i = 0; i < area::kEntryCount; ++i) {
            const uint32_t offset = table[i].nameOffset.load();
            if (offset != 0 && offset < area::kNamePoolSize &&
                name == std::string(mBase + area::kNamePoolOffset + offset,
                                    strnlen(mBase + area::kNamePoolOffset + offset,
                                            area::kNamePoolSize - offset))) {
                return &table[i];
            }
        }
        return nullptr;
    }

  private:
    char* mBase = nullptr;
};

class PropertyApiTest : public ::testing::Test {
  protected:
    void SetUp() override { android::host::clearAllProperties(); }
    void TearDown() override {
        android::host::onPropertyReadStep(PropertyReadStep::kNone, nullptr, nullptr, nullptr);
        android::host::onPropertyWriteStep(PropertyWriteStep::kNone, nullptr, nullptr);
        android::host::clearAllProperties();
    }
};

// __system_property_read cuts the name to PROP_NAME_MAX - 1 characters and gives the value with
// its length, or the device's text for a long value.
TEST_F(PropertyApiTest, ReadCutsTheNameAndGivesTheValue) {
    static_assert(PROP_NAME_MAX == 32, "the device's deprecated name limit");
    const struct {
        std::string name;
        std::string value;
        std::string nameRead;
        std::string valueRead;
    } kCases[] = {
            {"t.read", "value", "t.read", "value"},
            {"t.read." + std::string(24, 'a'), "31", "t.read." + std::string(24, 'a'), "31"},
            {"t.read." + std::string(25, 'b'), "32", "t.read." + std::string(24, 'b'), "32"},
            {"t.read." + std::string(200, 'c'), "", "t.read." + std::string(24, 'c'), ""},
            {"ro.read.long", std::string(300, 'L'), "ro.read.long", kLongValueText},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        ASSERT_EQ(0, __system_property_set(c.name.c_str(), c.value.c_str()));
        const prop_info* pi = __system_property_find(c.name.c_str());
        ASSERT_NE(nullptr, pi);
        char name[PROP_NAME_MAX];
        char value[PROP_VALUE_MAX];
        memset(name, 'x', sizeof(name));
        EXPECT_EQ(static_cast<int>(c.valueRead.size()), __system_property_read(pi, name, value));
        EXPECT_EQ(c.nameRead, name);
        EXPECT_EQ(c.valueRead, value);
        EXPECT_EQ(static_cast<int>(c.valueRead.size()), __system_property_read(pi, nullptr, value));
    }
}

// __system_property_find_nth walks exactly the properties that __system_property_foreach
// calls back for, in the same order, and gives null after the last.
TEST_F(PropertyApiTest, FindNthWalksWhatForeachWalks) {
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(0, property_set(("t.nth." + std::to_string(i)).c_str(), "v"));
    }
    std::vector<const prop_info*> walked;
    ASSERT_EQ(0, __system_property_foreach(
                         [](const prop_info* pi, void* cookie) {
                             static_cast<std::vector<const prop_info*>*>(cookie)->push_back(pi);
                         },
                         &walked));
    ASSERT_GE(walked.size(), 50u);
    for (unsigned n = 0; n < walked.size(); ++n)
        EXPECT_EQ(walked[n], __system_property_find_nth(n));
    EXPECT_EQ(nullptr, __system_property_find_nth(static_cast<unsigned>(walked.size())));
    EXPECT_EQ(nullptr, __system_property_find_nth(~0u));
}

// __system_property_wait returns the new serial as soon as it differs from the one given (of
// the property, or of the area for a null prop_info), whoever changed it; without a change it
// returns false when the timeout passes.
TEST_F(PropertyApiTest, WaitReturnsOnceTheSerialMoves) {
    ASSERT_EQ(0, property_set("t.wait", "0"));
    const prop_info* pi = __system_property_find("t.wait");
    ASSERT_NE(nullptr, pi);
    const uint32_t serial = __system_property_serial(pi);
    const uint32_t areaSerial = __system_property_area_serial();

    // Nothing changes: the timeout passes (how long it takes is not checked).
    const timespec shortWait{0, 20 * 1000 * 1000};
    uint32_t seen = 12345;
    EXPECT_FALSE(__system_property_wait(pi, serial, &seen, &shortWait));
    EXPECT_FALSE(__system_property_wait(nullptr, areaSerial, &seen, &shortWait));
    const timespec zero{0, 0};
    EXPECT_FALSE(__system_property_wait(pi, serial, &seen, &zero));
    EXPECT_EQ(12345u, seen);

    // Already different: at once, also with a zero timeout.
    EXPECT_TRUE(__system_property_wait(pi, serial + 1, &seen, &zero));
    EXPECT_EQ(serial, seen);

    // A change by another thread, made while (or before) this one waits.
    const timespec hangBound{60, 0};  // a lost wake fails the test instead of hanging it
    std::thread changer([] { property_set("t.wait", "1"); });
    EXPECT_TRUE(__system_property_wait(pi, serial, &seen, &hangBound));
    changer.join();
    EXPECT_EQ(__system_property_serial(pi), seen);
    EXPECT_NE(serial, seen);
    uint32_t areaSeen = 0;
    EXPECT_TRUE(__system_property_wait(nullptr, areaSerial, &areaSeen, nullptr));
    EXPECT_EQ(__system_property_area_serial(), areaSeen);

    // Another process waits, for the property and for the area; this one changes them.
    const uint32_t now = __system_property_serial(pi);
    const uint32_t areaNow = __system_property_area_serial();
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);  // a lost wake fails the test instead of hanging it
        uint32_t childSeen = 0;
        const bool changed = __system_property_wait(pi, now, &childSeen, nullptr);
        const uint32_t area = __system_property_wait_any(areaNow);
        _exit(changed && childSeen != now && area != areaNow && get("t.wait") == "2" ? 0 : 1);
    }
    ASSERT_EQ(0, property_set("t.wait", "2"));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Empty values and long ro.* values, as on a device: an empty value makes a property; a ro.*
// value of 92 characters or more is kept whole, given whole by the callback and getprop and as
// the device's text by __system_property_get and property_get; any other name keeps the limit
// of 91.
TEST_F(PropertyApiTest, EmptyAndLongValuesAsOnADevice) {
    const size_t kMax = android::host::kPropertyLongValueMax;
    const struct {
        std::string name;
        std::string value;
        bool accepted;
        std::string got;  // by __system_property_get and property_get
    } kCases[] = {
            {"t.empty.new", "", true, ""},
            {"ro.empty.new", "", true, ""},
            {"ro.long.92", std::string(92, 'a'), true, kLongValueText},
            {"ro.product.model", std::string(120, 'm') + " for arm64", true, kLongValueText},
            {"ro.long.max", std::string(kMax, 'x'), true, kLongValueText},
            {"ro.long.over", std::string(kMax + 1, 'y'), false, ""},
            {"ro.short", std::string(91, 's'), true, std::string(91, 's')},
            {"t.long.92", std::string(92, 'n'), false, ""},
            {"rox.long", std::string(92, 'n'), false, ""},
            {"vendor.ro.long", std::string(92, 'n'), false, ""},
            {"ro", std::string(92, 'n'), false, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        ASSERT_EQ(c.accepted ? 0 : -1, property_set(c.name.c_str(), c.value.c_str()));
        EXPECT_EQ(c.accepted ? 0u : 1u, capture.lines().size());
        const prop_info* pi = __system_property_find(c.name.c_str());
        if (!c.accepted) {
            EXPECT_EQ(nullptr, pi);
            continue;
        }
        ASSERT_NE(nullptr, pi);
        const Seen seen = readWhole(pi);
        EXPECT_TRUE(seen.called);
        EXPECT_EQ(c.value, seen.value);
        char value[PROP_VALUE_MAX];
        EXPECT_EQ(static_cast<int>(c.got.size()), __system_property_get(c.name.c_str(), value));
        EXPECT_EQ(c.got, value);
        EXPECT_EQ(c.got.empty() ? "default" : c.got, [&] {
            char buffer[PROPERTY_VALUE_MAX];
            property_get(c.name.c_str(), buffer, "default");
            return std::string(buffer);
        }());
        EXPECT_EQ(c.value + "\n", runTool({KIV_GETPROP, c.name}).out);
        const std::string listing = runTool({KIV_GETPROP}).out;
        EXPECT_NE(std::string::npos, listing.find("[" + c.name + "]: [" + c.value + "]\n"));
    }

    // A long ro.* value from a file, and one too long for another name.
    TempFile file("ro.file.long=" + std::string(200, 'f') +
                  "\nt.file.long=" + std::string(92, 'g') + "\n");
    ToolRun load = runTool({KIV_SETPROP, "-f", file.path()});
    EXPECT_EQ(1, load.exitCode());
    EXPECT_NE(std::string::npos, load.err.find(":2: the value of t.file.long has 92 characters, "
                                               "at most 91 fit"))
            << load.err;
    EXPECT_EQ(std::string(200, 'f'), readWhole(__system_property_find("ro.file.long")).value);
    EXPECT_EQ(nullptr, __system_property_find("t.file.long"));
}

// A ro.* property switched between long and short values while other threads read it: every
// read is one written value, whole, and the getters give the value or the device's text.
TEST_F(PropertyApiTest, LongValuesChangeWholeUnderReaders) {
    const std::vector<std::string> kValues = {std::string(91, 'A'), std::string(500, 'B'),
                                              std::string(92, 'C'), std::string(3000, 'D'), ""};
    ASSERT_EQ(0, property_set("ro.switch", kValues[0].c_str()));
    const prop_info* pi = __system_property_find("ro.switch");
    ASSERT_NE(nullptr, pi);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done.load(std::memory_order_acquire)) {
                const Seen seen = readWhole(pi);
                bool whole = false;
                for (const std::string& v : kValues) whole = whole || seen.value == v;
                const std::string got = get("ro.switch");
                if (!whole || (got != kValues[0] && got != kLongValueText && !got.empty())) {
                    bad.fetch_add(1);
                }
            }
        });
    }
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(0, property_set("ro.switch", kValues[i % kValues.size()].c_str()));
    }
    done.store(true, std::memory_order_release);
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(0, bad.load());
    // Changing long values again and again reuses each slot's buffer: the pool does not fill.
    ASSERT_EQ(0, property_set("ro.switch", kValues[3].c_str()));
    EXPECT_EQ(kValues[3], readWhole(pi).value);
}

// A damaged entry (offsets and lengths that point outside their region, or wrap in 32 bits)
// reads as absent in every reader, getprop included, and leaves the others readable and
// writable. The entry is repaired after each case.
TEST_F(PropertyApiTest, DamagedEntriesReadAsAbsent) {
    AreaFile file;
    ASSERT_TRUE(file.mapped());
    using Damage = std::function<void(prop_info&)>;
    auto bothSlots = [](std::function<void(area::ValueSlot&)> spoil) {
        return [spoil](prop_info& pi) {
            spoil(pi.slots[0]);
            spoil(pi.slots[1]);
        };
    };
    const struct {
        const char* what;
        const char* name;  // the damaged property
        Damage damage;
    } kCases[] = {
            {"name offset near 2^32, length 0x200", "t.damaged",
             [](prop_info& pi) {
                 pi.nameOffset.store(0xffffff00u);
                 pi.nameLength = 0x200;
             }},
            {"name offset past the pool", "t.damaged",
             [](prop_info& pi) { pi.nameOffset.store(area::kNamePoolSize + 64); }},
            {"name offset inside the reserved start", "t.damaged",
             [](prop_info& pi) { pi.nameOffset.store(1); }},
            {"name length 2^32 - 1", "t.damaged", [](prop_info& pi) { pi.nameLength = ~0u; }},
            {"name without its NUL", "t.damaged", [](prop_info& pi) { ++pi.nameLength; }},
            {"short value's length past its slot", "t.damaged",
             bothSlots([](area::ValueSlot& s) { s.length.store(0x7fffffffu); })},
            {"long value without a buffer", "t.damaged",
             bothSlots([](area::ValueSlot& s) { s.length.store(200); })},
            {"long buffer offset wraps in 32 bits", "ro.damaged", bothSlots([](area::ValueSlot& s) {
                 s.longOffset.store(0xfffffff8u);
                 s.longCapacity.store(0x400);
             })},
            {"long buffer past the pool", "ro.damaged",
             bothSlots([](area::ValueSlot& s) { s.longOffset.store(area::kLongPoolSize - 8); })},
            {"long capacity below the length", "ro.damaged",
             bothSlots([](area::ValueSlot& s) { s.longCapacity.store(16); })},
            {"long length over the maximum", "ro.damaged",
             bothSlots([](area::ValueSlot& s) { s.length.store(1u << 20); })},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string value = c.name[0] == 'r' ? std::string(300, 'r') : "value";
        ASSERT_EQ(0, property_set(c.name, value.c_str()));
        ASSERT_EQ(0, property_set("t.intact", "intact"));
        const prop_info* kept = __system_property_find(c.name);
        ASSERT_NE(nullptr, kept);
        prop_info* entry = file.entry(c.name);
        ASSERT_NE(nullptr, entry);
        alignas(prop_info) char saved[sizeof(prop_info)];
        memcpy(saved, static_cast<void*>(entry), sizeof(saved));
        c.damage(*entry);

        EXPECT_EQ(nullptr, __system_property_find(c.name));
        EXPECT_EQ("", get(c.name));
        EXPECT_FALSE(readWhole(kept).called);
        char name[PROP_NAME_MAX];
        char read[PROP_VALUE_MAX];
        EXPECT_EQ(0, __system_property_read(kept, name, read));
        EXPECT_STREQ("", read);
        std::set<const prop_info*> listed;
        __system_property_foreach(
                [](const prop_info* pi, void* cookie) {
                    static_cast<std::set<const prop_info*>*>(cookie)->insert(pi);
                },
                &listed);
        EXPECT_EQ(0u, listed.count(kept));
        for (unsigned n = 0; const prop_info* pi = __system_property_find_nth(n); ++n) {
            EXPECT_NE(kept, pi);
        }
        ToolRun listing = runTool({KIV_GETPROP});
        EXPECT_EQ(0, listing.exitCode());
        EXPECT_EQ(std::string::npos, listing.out.find(std::string("[") + c.name + "]"));
        EXPECT_NE(std::string::npos, listing.out.find("[t.intact]: [intact]\n"));
        ToolRun one = runTool({KIV_GETPROP, c.name, "absent"});
        EXPECT_EQ(0, one.exitCode());
        EXPECT_EQ("absent\n", one.out);
        EXPECT_EQ(0, property_set("t.intact", "still writable"));
        EXPECT_EQ("still writable", get("t.intact"));

        const auto* before = reinterpret_cast<const prop_info*>(saved);
        if (entry->nameOffset.load() == before->nameOffset.load() &&
            entry->nameLength == before->nameLength) {
            // Only the value is damaged: setting the property writes a sound one in its place.
            ASSERT_EQ(0, property_set(c.name, "repaired"));
            EXPECT_EQ(kept, __system_property_find(c.name));
            EXPECT_EQ("repaired", readWhole(kept).value);
            ASSERT_EQ(0, property_set(c.name, value.c_str()));
        } else {
            memcpy(static_cast<void*>(entry), saved, sizeof(saved));
        }
        EXPECT_EQ(value, readWhole(kept).value);
    }
}

// A child process that stays alive until it is ended, holding nothing.
class LiveProcess {
  public:
    LiveProcess() {
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        mPid = fork();
        if (mPid == 0) {
            close(fds[1]);
            char byte;
            while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(fds[0]);
        mPipe = fds[1];
    }
    ~LiveProcess() { end(); }
    pid_t pid() const { return mPid; }
    void end() {
        if (mPipe < 0) return;
        close(mPipe);
        mPipe = -1;
        waitpid(mPid, nullptr, 0);
    }

  private:
    pid_t mPid = -1;
    int mPipe = -1;
};

// A lock word left naming a thread that does not exist (a process that has ended without the
// kernel's knowing it held the lock, or no thread there could be) is taken over by the next
// writer at once, with one warning line; a lock held by a live thread that never releases it
// makes a writer give up after the bound with a clear error, and once that thread has ended
// the next writer takes the lock over. Reads go on throughout.
TEST_F(PropertyApiTest, WriterLockOfAThreadThatIsGoneIsTakenOver) {
    ASSERT_EQ(0, property_set("t.locked", "before"));
    AreaFile file;
    ASSERT_TRUE(file.mapped());
    // The lock word of glibc's robust mutex holds its owner's thread id.
    auto* lockWord = reinterpret_cast<std::atomic<uint32_t>*>(&file.header().writerLock);
    ASSERT_EQ(0u, lockWord->load());
    const auto bound = android::host::setPropertyWriterLockBound(std::chrono::milliseconds(50));
    auto takenOver = [&](uint32_t word, const std::string& value) {
        LogCapture capture;
        lockWord->store(word);
        EXPECT_EQ(0, property_set("t.locked", value.c_str()));
        EXPECT_EQ(value, get("t.locked"));
        const auto lines = capture.lines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(ANDROID_LOG_WARN, lines[0].prio);
        EXPECT_NE(std::string::npos, lines[0].message.find("the writer lock named thread " +
                                                           std::to_string(word & 0x3fffffffu) +
                                                           ", which does not exist; taken over"))
                << lines[0].message;
        EXPECT_EQ(0u, lockWord->load()) << "released after the write";
        LogCapture next;
        EXPECT_EQ(0, property_set("t.locked", (value + " again").c_str()));
        EXPECT_TRUE(next.lines().empty());
    };
    {
        SCOPED_TRACE("a process that has ended");
        pid_t gone = fork();
        if (gone == 0) _exit(0);
        ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
        takenOver(static_cast<uint32_t>(gone), "after an ended process");
    }
    {
        SCOPED_TRACE("no thread there could be, with waiters marked");
        takenOver(0x3fffffffu | 0x80000000u, "after no thread");
    }
    {
        SCOPED_TRACE("a live process");
        LiveProcess holder;
        lockWord->store(static_cast<uint32_t>(holder.pid()));
        LogCapture capture;
        EXPECT_EQ(-1, property_set("t.locked", "while held"));
        const auto lines = capture.lines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].prio);
        EXPECT_NE(std::string::npos,
                  lines[0].message.find("cannot lock: another writer has held the lock for more "
                                        "than 50 ms (thread " +
                                        std::to_string(holder.pid()) + " holds it"))
                << lines[0].message;
        EXPECT_EQ("after no thread again", get("t.locked"));
        holder.end();
        takenOver(static_cast<uint32_t>(holder.pid()), "after the holder ended");
    }
    android::host::setPropertyWriterLockBound(bound);
}

// setprop -f reads lines of up to kPropertyFileLineMax characters; a longer line is refused
// and ends the reading, so that a file without line ends (/dev/zero) is never read whole.
TEST_F(PropertyApiTest, PropertyFileLinesAreBounded) {
    const size_t kMax = android::host::kPropertyFileLineMax;
    ToolRun zero = runTool({KIV_SETPROP, "-f", "/dev/zero"});
    EXPECT_EQ(1, zero.exitCode());
    EXPECT_NE(std::string::npos,
              zero.err.find("/dev/zero:1: longer than " + std::to_string(kMax) + " characters"))
            << zero.err.substr(0, 200);

    TempFile file("t.line.before=1\n#" + std::string(kMax - 1, 'c') + "\nt.line.between=2\n" + "#" +
                  std::string(kMax, 'c') + "\nt.line.after=3\n");
    ToolRun load = runTool({KIV_SETPROP, "-f", file.path()});
    EXPECT_EQ(1, load.exitCode());
    EXPECT_EQ(file.path() + ":4: longer than " + std::to_string(kMax) +
                      " characters; the rest of the file is not read\n",
              load.err.substr(load.err.find(file.path())));
    EXPECT_EQ("1", get("t.line.before"));
    EXPECT_EQ("2", get("t.line.between"));
    EXPECT_EQ(nullptr, __system_property_find("t.line.after"));
}

// Threads add properties while others look them up: each name, once found, has its whole name
// and first value. (Under ThreadSanitizer this also shows that an entry is published by a
// release store after everything it holds: with a relaxed one, the lookup's reads of the name
// and hash race with the writer's.)
TEST_F(PropertyApiTest, AdditionsRaceLookups) {
    constexpr int kWriters = 2;
    constexpr int kPerWriter = 400;
    auto nameOf = [](int w, int i) {
        return "t.add." + std::to_string(w) + "." + std::to_string(i);
    };
    auto valueOf = [](int w, int i) { return "v" + std::to_string(w * 100000 + i); };
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                if (property_set(nameOf(w, i).c_str(), valueOf(w, i).c_str()) != 0) bad++;
            }
        });
    }
    for (int r = 0; r < kWriters; ++r) {
        threads.emplace_back([&, r] {
            // Each name of the other writer, as soon as it appears (it is sure to).
            const int w = (r + 1) % kWriters;
            for (int i = 0; i < kPerWriter; ++i) {
                const std::string name = nameOf(w, i);
                const prop_info* pi = nullptr;
                while ((pi = __system_property_find(name.c_str())) == nullptr) {
                    __system_property_foreach([](const prop_info*, void*) {}, nullptr);
                }
                const Seen seen = readWhole(pi);
                if (!seen.called || seen.name != name || seen.value != valueOf(w, i)) bad++;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, bad.load());
}

// Once a writer stops, every kind of reader has its final value: a plain reader, a cache that
// keeps a value with the area serial it was read at, and a waiter woken by the changes.
TEST_F(PropertyApiTest, ReadersSeeTheFinalValueOnceTheWriterStops) {
    constexpr int kWrites = 3000;
    ASSERT_EQ(0, property_set("t.final", "0"));
    const prop_info* pi = __system_property_find("t.final");
    ASSERT_NE(nullptr, pi);
    std::atomic<bool> stopped{false};
    std::atomic<int> bad{0};

    std::thread cache([&] {
        uint32_t keptSerial = 0;
        std::string kept;
        for (;;) {
            const bool last = stopped.load(std::memory_order_acquire);
            const uint32_t serial = __system_property_area_serial();  // before the value
            if (serial != keptSerial) {
                kept = readWhole(pi).value;
                keptSerial = serial;
            }
            if (last) break;
        }
        if (kept != std::to_string(kWrites)) bad++;
    });
    std::thread waiter([&] {
        uint32_t serial = 0;
        const timespec bound{60, 0};  // a lost wake fails instead of hanging
        while (readWhole(pi).value != std::to_string(kWrites)) {
            if (!__system_property_wait(pi, serial, &serial, &bound)) {
                bad++;
                return;
            }
        }
    });
    std::thread plain([&] {
        for (bool last = false; !last;) {
            last = stopped.load(std::memory_order_acquire);
            if (last && get("t.final") != std::to_string(kWrites)) bad++;
        }
    });
    for (int i = 1; i <= kWrites; ++i) {
        ASSERT_EQ(0, property_set("t.final", std::to_string(i).c_str()));
        if (i % 100 == 0) property_set(("t.final.added." + std::to_string(i)).c_str(), "x");
    }
    stopped.store(true, std::memory_order_release);
    for (std::thread* t : {&cache, &waiter, &plain}) t->join();
    EXPECT_EQ(0, bad.load());
}

// A reader takes the entry's serial before the value and checks it again after: a value
// rewritten under its copy (two changes in between) is copied again, so the value and serial
// it hands over belong together.
TEST_F(PropertyApiTest, ReaderChecksTheSerialAroundItsCopy) {
    for (const PropertyReadStep step :
         {PropertyReadStep::kSerialTaken, PropertyReadStep::kValueCopied}) {
        SCOPED_TRACE(static_cast<int>(step));
        ASSERT_EQ(0, property_set("t.order", "first"));
        const prop_info* pi = __system_property_find("t.order");
        android::host::onPropertyReadStep(
                step, "t.order",
                [](void*) {
                    property_set("t.order", "second");
                    property_set("t.order", "third, in the slot being read");
                },
                nullptr);
        const Seen seen = readWhole(pi);
        EXPECT_EQ("third, in the slot being read", seen.value);
        EXPECT_EQ(__system_property_serial(pi), seen.serial);
    }
}

// A change is in force before the area serial moves: a cache that keeps a value with the area
// serial, refreshed at any step of a write, sees the written value once the write is done.
// (With the area serial advanced first, a refresh in between keeps the old value with the new
// serial for good.)
TEST_F(PropertyApiTest, AreaSerialMovesOnlyAfterTheChangeIsInForce) {
    struct Cache {
        std::string name;
        uint32_t serial = 0;
        std::string value;
        void refresh() {
            const uint32_t now = __system_property_area_serial();
            if (now == serial) return;
            serial = now;
            value = get(name);
        }
    };
    const struct {
        PropertyWriteStep step;
        bool adds;
    } kCases[] = {
            {PropertyWriteStep::kMarked, false},       {PropertyWriteStep::kHalfValue, false},
            {PropertyWriteStep::kValueWritten, false}, {PropertyWriteStep::kValuePublished, false},
            {PropertyWriteStep::kMarked, true},        {PropertyWriteStep::kNameCopied, true},
            {PropertyWriteStep::kNameReserved, true},  {PropertyWriteStep::kEntryPublished, true},
    };
    int round = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        Cache cache;
        cache.name = c.adds ? "t.cached.new" + std::to_string(round++) : "t.cached";
        if (!c.adds) {
            ASSERT_EQ(0, property_set("t.cached", "old"));
        }
        cache.refresh();
        android::host::onPropertyWriteStep(
                c.step, [](void* cache) { static_cast<Cache*>(cache)->refresh(); }, &cache);
        ASSERT_EQ(0, property_set(cache.name.c_str(), "new"));
        cache.refresh();
        EXPECT_EQ("new", cache.value);
    }
}

// The smoke case of the platform's own property tests: names of any length the area has room
// for, a name of well over 1000 characters among them, set, found, listed, read back whole by the
// callback and cut by the deprecated reader; a name the name pool has no room for is refused
// with one error line and nothing else changes.
TEST_F(PropertyApiTest, NamesAsLongAsTheAreaAllows) {
    for (const size_t length : {size_t{1000}, size_t{1500}, size_t{20000}}) {
        SCOPED_TRACE(std::to_string(length) + " characters");
        std::string name = "t.long.name.";
        while (name.size() < length) name += static_cast<char>('a' + name.size() % 26);
        ASSERT_EQ(0, property_set(name.c_str(), "value1"));
        EXPECT_EQ("value1", get(name));
        const prop_info* pi = __system_property_find(name.c_str());
        ASSERT_NE(nullptr, pi);
        EXPECT_EQ(name, readWhole(pi).name);
        ASSERT_EQ(0, property_set(name.c_str(), "value2"));
        EXPECT_EQ(pi, __system_property_find(name.c_str()));
        EXPECT_EQ("value2", readWhole(pi).value);
        char cut[PROP_NAME_MAX];
        char value[PROP_VALUE_MAX];
        EXPECT_EQ(6, __system_property_read(pi, cut, value));
        EXPECT_EQ(name.substr(0, PROP_NAME_MAX - 1), cut);
        bool listed = false;
        struct Search {
            const prop_info* pi;
            bool* listed;
        } search{pi, &listed};
        __system_property_foreach(
                [](const prop_info* each, void* cookie) {
                    auto* s = static_cast<Search*>(cookie);
                    if (each == s->pi) *s->listed = true;
                },
                &search);
        EXPECT_TRUE(listed);
        EXPECT_EQ("value2\n", runTool({KIV_GETPROP, name}).out);
    }

    AreaFile file;
    ASSERT_TRUE(file.mapped());
    const uint32_t used = file.header().namePoolUsed.load();
    const std::string tooLong(area::kNamePoolSize - used, 'n');  // no room left for its NUL
    LogCapture capture;
    EXPECT_EQ(-1, property_set(tooLong.c_str(), "v"));
    const auto lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].prio);
    EXPECT_NE(std::string::npos, lines[0].message.find("is full")) << lines[0].message;
    EXPECT_EQ(used, file.header().namePoolUsed.load());
    EXPECT_EQ(nullptr, __system_property_find(tooLong.c_str()));
    EXPECT_EQ(0, property_set("t.after.refusal", "fits"));
    EXPECT_EQ("fits", get("t.after.refusal"));
}

std::string longValue(size_t length, char letter) { return std::string(length, letter); }

// Whether `name` reads back as `value`, whole, through the callback.
::testing::AssertionResult readsWhole(const std::string& name, const std::string& value) {
    const prop_info* pi = __system_property_find(name.c_str());
    if (pi == nullptr) return ::testing::AssertionFailure() << name << " reads as absent";
    const Seen seen = readWhole(pi);
    if (seen.value != value) {
        return ::testing::AssertionFailure() << name << " has " << seen.value.size()
                                             << " characters, " << value.size() << " were set";
    }
    return ::testing::AssertionSuccess();
}

// Long values at the edges of the buffer sizes (a value and its NUL fill a buffer exactly, or
// need the next size), each set twice so that both slots take it, and switched back and forth:
// each reads back whole.
TEST_F(PropertyApiTest, LongValuesAtTheEdgesOfTheirBuffers) {
    const size_t kLengths[] = {92, 127, 128, 126, 255, 256, 511, 512, 1023, 2047, 2048, 4095, 127};
    char letter = 'a';
    for (const size_t length : kLengths) {
        SCOPED_TRACE(std::to_string(length) + " characters");
        for (int twice = 0; twice < 2; ++twice, ++letter) {
            const std::string value = longValue(length, letter);
            ASSERT_EQ(0, property_set("ro.t.edge", value.c_str()));
            EXPECT_TRUE(readsWhole("ro.t.edge", value));
        }
    }
}

// Buffers given back are reused, across properties too: a value grown 8 characters at a time to
// the longest sets every time; the area then takes new long values until its pool is truly full,
// after which one is refused with an error line; a property that takes a short value gives its
// buffers back, and the refused value then fits.
TEST_F(PropertyApiTest, LongBuffersGivenBackAreReused) {
    int sets = 0;
    for (size_t length = PROP_VALUE_MAX; length <= android::host::kPropertyLongValueMax;
         length += 8, ++sets) {
        const std::string value = longValue(length, static_cast<char>('a' + sets % 26));
        ASSERT_EQ(0, property_set("ro.t.grow", value.c_str())) << "set " << sets;
        ASSERT_TRUE(readsWhole("ro.t.grow", value));
    }
    EXPECT_GT(sets, 244);
    ASSERT_EQ(0, property_set("ro.t.grow", "short again"));

    // The largest buffers the pool can still give: those given back, and those its unused end
    // holds.
    AreaFile file;
    ASSERT_TRUE(file.mapped());
    const uint32_t kLargest = android::host::kPropertyLongValueMax + 1;
    int room =
            static_cast<int>((area::kLongPoolSize - file.header().longPoolUsed.load()) / kLargest);
    const char* pool = reinterpret_cast<char*>(&file.header()) + area::kLongPoolOffset;
    for (uint32_t offset = file.header().longFree[area::kLongClasses - 1].load(); offset != 0;
         ++room) {
        uint64_t next;
        memcpy(&next, pool + offset, sizeof(next));
        offset = static_cast<uint32_t>(next);
    }
    EXPECT_GT(room, 50);
    const std::string full = longValue(android::host::kPropertyLongValueMax, 'F');
    int added = 0;
    LogCapture capture;
    while (added < 1000 &&
           property_set(("ro.t.fill." + std::to_string(added)).c_str(), full.c_str()) == 0) {
        ++added;
    }
    const auto lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].message.find("no room for another long value"))
            << lines[0].message;
    // Each holds one buffer of the largest size: every one the pool could give is taken.
    EXPECT_EQ(room, added);
    for (int i = 0; i < added; ++i) {
        ASSERT_TRUE(readsWhole("ro.t.fill." + std::to_string(i), full)) << i;
    }
    const std::string refused = "ro.t.fill." + std::to_string(added);
    ASSERT_EQ(0, property_set("ro.t.fill.0", "short"));
    EXPECT_EQ(0, property_set(refused.c_str(), full.c_str()));
    EXPECT_TRUE(readsWhole(refused, full));
    EXPECT_EQ("short", get("ro.t.fill.0"));
}

// A reader that has taken a long value's serial when the value is replaced by a short one, and
// its buffer handed at once to another property, which fills it: the reader's copy fails its
// serial check, and it gives the new short value, never the other property's text.
TEST_F(PropertyApiTest, ReaderOfABufferHandedOnGivesTheNewValue) {
    const std::string before(300, 'a');
    ASSERT_EQ(0, property_set("ro.t.reused", before.c_str()));
    const prop_info* pi = __system_property_find("ro.t.reused");
    ASSERT_NE(nullptr, pi);
    struct Change {
        int first = -1;
        int second = -1;
    } change;
    android::host::onPropertyReadStep(
            PropertyReadStep::kSerialTaken, "ro.t.reused",
            [](void* cookie) {
                auto* c = static_cast<Change*>(cookie);
                c->first = property_set("ro.t.reused", "short now");
                c->second = property_set("ro.t.taker", std::string(300, 'b').c_str());
            },
            &change);
    const Seen seen = readWhole(pi);
    EXPECT_EQ(0, change.first);
    EXPECT_EQ(0, change.second);
    EXPECT_TRUE(seen.called);
    EXPECT_EQ("short now", seen.value);
    EXPECT_TRUE(readsWhole("ro.t.taker", std::string(300, 'b')));
}

// Every long buffer that a slot holds or a free list lists, with its size: none may be held or
// listed twice, and no two may overlap.
::testing::AssertionResult buffersDistinct(AreaFile& file) {
    std::vector<std::pair<uint32_t, uint32_t>> buffers;  // offset, size
    auto* table = reinterpret_cast<prop_info*>(reinterpret_cast<char*>(&file.header()) +
                                               area::kEntriesOffset);
    for (uint32_t i = 0; i < area::kEntryCount; ++i) {
        for (const auto& slot : table[i].slots) {
            if (slot.longCapacity.load() != 0) {
                buffers.emplace_back(slot.longOffset.load(), slot.longCapacity.load());
            }
        }
    }
    const char* pool = reinterpret_cast<char*>(&file.header()) + area::kLongPoolOffset;
    for (uint32_t c = 0; c < area::kLongClasses; ++c) {
        uint32_t offset = file.header().longFree[c].load();
        for (int hops = 0; offset != 0 && hops < 10000; ++hops) {
            buffers.emplace_back(offset, area::kSmallestLongBuffer << c);
            uint64_t next;
            memcpy(&next, pool + offset, sizeof(next));
            offset = static_cast<uint32_t>(next);
        }
    }
    std::sort(buffers.begin(), buffers.end());
    for (size_t i = 1; i < buffers.size(); ++i) {
        if (buffers[i - 1].first + buffers[i - 1].second > buffers[i].first) {
            return ::testing::AssertionFailure()
                   << "buffers at " << buffers[i - 1].first << " (" << buffers[i - 1].second
                   << " bytes) and " << buffers[i].first << " overlap";
        }
    }
    return ::testing::AssertionSuccess();
}

// A writer killed while it moves a long buffer between a slot and the pool leaves the old value
// in force, whole, and never a buffer held or listed twice; later writes reuse the pool soundly.
TEST_F(PropertyApiTest, WriterKilledWhileMovingALongBufferLosesNoValue) {
    AreaFile file;
    ASSERT_TRUE(file.mapped());
    for (const PropertyWriteStep step :
         {PropertyWriteStep::kLongBufferTaken, PropertyWriteStep::kLongBufferDropped}) {
        SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)));
        const std::string before = longValue(100, 'b');
        ASSERT_EQ(0, property_set("ro.t.moved", "short"));  // holds no buffer
        ASSERT_EQ(0, property_set("ro.t.moved", before.c_str()));
        ASSERT_EQ(0, property_set("ro.t.moved", before.c_str()));  // both slots hold a buffer
        ASSERT_EQ(0, property_set("ro.t.other", longValue(300, 'o').c_str()));
        ASSERT_EQ(0, property_set("ro.t.other", "short"));  // buffers of its sizes given back
        const pid_t child = fork();
        if (child == 0) {
            android::host::killAtPropertyWriteStep(step);
            property_set("ro.t.moved", longValue(300, 'n').c_str());
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_TRUE(readsWhole("ro.t.moved", before));
        EXPECT_TRUE(buffersDistinct(file));
        for (int i = 0; i < 4; ++i) {
            const std::string value = longValue(200 + 100 * i, static_cast<char>('p' + i));
            ASSERT_EQ(0, property_set(("ro.t.after." + std::to_string(i)).c_str(), value.c_str()));
            ASSERT_EQ(0, property_set("ro.t.moved", longValue(300 - i, 'm').c_str()));
            EXPECT_TRUE(readsWhole("ro.t.after." + std::to_string(i), value));
        }
        EXPECT_TRUE(readsWhole("ro.t.moved", longValue(297, 'm')));
        EXPECT_TRUE(buffersDistinct(file));
    }
}

// A header whose counters are out of range is refused and left alone, as is one of another
// format version, older or newer.
TEST(PropertyAreaHeaderTest, DamagedOrForeignHeadersAreRefused) {
    const struct {
        const char* what;
        size_t offset;
        uint32_t value;
        const char* reason;
    } kCases[] = {
            {"an older version", offsetof(area::AreaHeader, version), area::kAreaVersion - 1,
             "version 3, this build reads version 4"},
            {"a newer version", offsetof(area::AreaHeader, version), area::kAreaVersion + 1,
             "version 5, this build reads version 4"},
            {"the first version", offsetof(area::AreaHeader, version), 1u,
             "version 1, this build reads version 4"},
            {"a property count over the most", offsetof(area::AreaHeader, propertyCount),
             area::kMaxProperties + 1, "damaged (counters out of range)"},
            {"a name pool used past its end", offsetof(area::AreaHeader, namePoolUsed),
             area::kNamePoolSize + 8, "damaged (counters out of range)"},
            {"a long pool used past its end", offsetof(area::AreaHeader, longPoolUsed),
             area::kLongPoolSize + 8, "damaged (counters out of range)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        char pattern[] = "/tmp/kiv-area-header-XXXXXX";
        const std::string dir = mkdtemp(pattern);
        const std::string path = dir + "/properties";
        ASSERT_EQ(0, runTool({KIV_SETPROP, "t.kept", "old"}, dir).exitCode());
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_EQ(4, pwrite(fd, &c.value, 4, c.offset));
        close(fd);
        const std::string before = readFile(path);

        ToolRun set = runTool({KIV_SETPROP, "t.kept", "new"}, dir);
        EXPECT_EQ(1, set.exitCode());
        EXPECT_NE(std::string::npos, set.err.find(c.reason)) << set.err;
        EXPECT_EQ("unset\n", runTool({KIV_GETPROP, "t.kept", "unset"}, dir).out);
        EXPECT_TRUE(before == readFile(path)) << "the file was changed";
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
}

// The descriptors of this process that name a file inside `dir`.
std::vector<std::string> descriptorsInto(const std::string& dir) {
    std::vector<std::string> found;
    for (int fd = 0; fd < 4096; ++fd) {
        char link[PATH_MAX];
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(proc.c_str(), link, sizeof(link) - 1);
        if (length <= 0) continue;
        link[length] = '\0';
        if (std::string(link).rfind(dir + "/", 0) == 0) found.push_back(link);
    }
    return found;
}

// Mapping the area keeps no descriptor of it open, neither for the process that makes the file
// nor for one that opens it; the maker leaves nothing else in the folder.
TEST(PropertyAreaOpenTest, MappingKeepsNoDescriptorAndLeavesOnlyTheArea) {
    char pattern[] = "/tmp/kiv-area-open-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string saved = getenv("KIV_HOST_RUNTIME_DIR");
    setenv("KIV_HOST_RUNTIME_DIR", dir.c_str(), 1);
    std::string error;
    area::PropertyArea* made = area::PropertyArea::open(&error);
    EXPECT_NE(nullptr, made) << error;
    EXPECT_EQ(std::vector<std::string>{}, descriptorsInto(dir)) << "after making the area";
    area::PropertyArea* opened = area::PropertyArea::open(&error);
    EXPECT_NE(nullptr, opened) << error;
    EXPECT_EQ(std::vector<std::string>{}, descriptorsInto(dir)) << "after opening it";
    setenv("KIV_HOST_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_EQ("properties\n", runTool({"/bin/ls", "-A", dir}).out);
    for (area::PropertyArea* mapping : {made, opened}) {
        if (mapping == nullptr) continue;
        mapping->unmap();
        delete mapping;
    }
    unlink((dir + "/properties").c_str());
    rmdir(dir.c_str());
}

// The exit status of `child`, or -1 when it has not ended within `boundMs` (it is then killed).
int waitForChild(pid_t child, int boundMs) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
        struct pollfd ended = {pidfd, POLLIN, 0};
        const int ready = poll(&ended, 1, boundMs);
        close(pidfd);
        if (ready != 1) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return -1;
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Timeouts whose nanoseconds carry into the seconds of the deadline pass like any other: the
// wait returns false, it neither spins nor waits for ever.
TEST_F(PropertyApiTest, WaitTimeoutsThatCarryIntoSecondsPass) {
    ASSERT_EQ(0, property_set("t.wait.carry", "0"));
    const prop_info* pi = __system_property_find("t.wait.carry");
    ASSERT_NE(nullptr, pi);
    const uint32_t serial = __system_property_serial(pi);
    const pid_t child = fork();
    if (child == 0) {
        const timespec carries{0, 999999999L};  // carries unless the clock's nanoseconds are 0
        uint32_t seen = 0;
        const bool property = __system_property_wait(pi, serial, &seen, &carries);
        const bool anything =
                __system_property_wait(nullptr, __system_property_area_serial(), &seen, &carries);
        _exit(!property && !anything ? 0 : 1);
    }
    EXPECT_EQ(0, waitForChild(child, 30000))
            << "the waits did not return false (-1: not within 30 s)";
}

}  // namespace
