// The host system properties: the semantics the library reads them with, and lock-free reads
// that never see a value half-written.

#include <cutils/HostProperties.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A buffer of exactly PROPERTY_VALUE_MAX bytes on the heap, so that AddressSanitizer sees any
// write past it.
struct ValueBuffer {
    std::unique_ptr<char[]> bytes{new char[PROPERTY_VALUE_MAX]};
    char* get() { return bytes.get(); }
};

std::string get(const std::string& key, const char* defaultValue, int* returned = nullptr) {
    ValueBuffer value;
    int n = property_get(key.c_str(), value.get(), defaultValue);
    if (returned != nullptr) *returned = n;
    return value.get();
}

class PropertiesTest : public ::testing::Test {
  protected:
    void SetUp() override { android::host::clearAllProperties(); }
    void TearDown() override { android::host::clearAllProperties(); }
};

// property_set followed by property_get, case by case.
TEST_F(PropertiesTest, SetThenGet) {
    const std::string k91(91, 'a');
    const std::string k92(92, 'b');
    const std::string longKey = "vendor.kiv." + std::string(300, 'k');
    const struct {
        const char* name;
        std::vector<std::pair<std::string, int>> sets;  // value, expected sign of the result
        std::string key;
        const char* defaultValue;
        std::string expected;
    } kCases[] = {
            {"unset gives the default", {}, "t.unset", "fallback", "fallback"},
            {"unset with null default gives empty", {}, "t.unset", nullptr, ""},
            {"set value", {{"v1", 0}}, "t.key", "fallback", "v1"},
            {"91 characters fit", {{k91, 0}}, "t.key", "", k91},
            {"92 characters are refused", {{"old", 0}, {k92, -1}}, "t.key", "", "old"},
            {"empty value clears", {{"v1", 0}, {"", 0}}, "t.key", "fallback", "fallback"},
            {"last set wins", {{"v1", 0}, {"v2", 0}}, "t.key", "", "v2"},
            {"ro properties change again", {{"1", 0}, {"0", 0}}, "ro.kiv.gate", "", "0"},
            {"long key", {{"long", 0}}, longKey, "", "long"},
            {"long default is cut to 91", {}, "t.unset", k92.c_str(), k92.substr(0, 91)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        android::host::clearAllProperties();
        for (const auto& [value, sign] : c.sets) {
            int result = property_set(c.key.c_str(), value.c_str());
            if (sign < 0) {
                EXPECT_LT(result, 0);
            } else {
                EXPECT_EQ(result, 0);
            }
        }
        int returned = -1;
        EXPECT_EQ(get(c.key, c.defaultValue, &returned), c.expected);
        EXPECT_EQ(returned, static_cast<int>(c.expected.size()));
    }
}

// Keys are independent of each other, and clearAllProperties() unsets all of them.
TEST_F(PropertiesTest, ManyKeys) {
    constexpr int kKeys = 500;
    for (int i = 0; i < kKeys; ++i) {
        std::string key = "t.many." + std::to_string(i);
        ASSERT_EQ(property_set(key.c_str(), ("value" + std::to_string(i)).c_str()), 0) << key;
    }
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(get("t.many." + std::to_string(i), ""), "value" + std::to_string(i));
    }
    android::host::clearAllProperties();
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(get("t.many." + std::to_string(i), "gone"), "gone");
    }
}

// When the store has no room for another key, property_set fails and nothing else changes. The
// child fills the area of a runtime folder of its own: the store is shared between processes.
TEST(PropertiesFullTest, FullStoreRefusesNewKeys) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const testDir = getenv("KIV_HOST_RUNTIME_DIR");
    const std::string saved = testDir != nullptr ? testDir : "";
    char pattern[] = "/tmp/kiv-full-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    setenv("KIV_HOST_RUNTIME_DIR", pattern, 1);  // the re-executed child reads it
    EXPECT_EXIT(
            {
                int added = 0;
                while (added < 100000 &&
                       property_set(("t.fill." + std::to_string(added)).c_str(), "x") == 0) {
                    ++added;
                }
                bool ok = added >= 1000 && added < 100000 && get("t.fill.0", "") == "x" &&
                          property_set("t.fill.0", "y") == 0 && get("t.fill.0", "") == "y" &&
                          // an empty value makes a property too, so it needs room as well
                          property_set("t.fill.new", "") != 0 &&
                          property_set("t.fill.0", "") == 0 && get("t.fill.0", "gone") == "gone";
                _exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    setenv("KIV_HOST_RUNTIME_DIR", saved.c_str(), 1);
    unlink((std::string(pattern) + "/properties").c_str());
    rmdir(pattern);
}

// Readers racing a writer always get one of the values whole, never a mix or a torn copy.
TEST_F(PropertiesTest, ReadersSeeWholeValues) {
    // Any mix of the two shows as a mix of letters or a wrong length.
    const std::string kLong(91, 'A');
    const std::string kShort(60, 'B');
    ASSERT_EQ(property_set("t.race", kShort.c_str()), 0);

    constexpr int kReaders = 4;
    constexpr int kWrites = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            ValueBuffer value;
            while (!done.load(std::memory_order_acquire)) {
                int n = property_get("t.race", value.get(), "default");
                std::string seen(value.get());
                if ((seen != kLong && seen != kShort) || n != static_cast<int>(seen.size())) {
                    bad.fetch_add(1);
                }
                // Lets the writer on where threads take turns (under valgrind, on one core).
                std::this_thread::yield();
            }
        });
    }
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_EQ(property_set("t.race", (i % 2 == 0 ? kLong : kShort).c_str()), 0);
    }
    done.store(true, std::memory_order_release);
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
