// getprop without a name lists every property sorted by name, whatever order the names were
// added to the shared area in.

#include <cutils/HostProperties.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace kivtest {
namespace {

// Names that sort differently by length, case, digits and dots.
std::vector<std::string> names() {
    std::vector<std::string> all = {"t.sort.a",  "t.sort.a.b", "t.sort.ab", "t.sort.A",
                                    "t.sort.0",  "t.sort.9",   "t.sort.10", "t.sort.b",
                                    "t.sort._x", "t.sorta",    "t.sort",    "t.sort.z.z.z"};
    // 7919 leaves 41 modulo the prime 101, so the 30 numbers are distinct: 0, 41, 82, 22, 63, 3
    // and so on. A repeated name would be expected twice but stored once.
    for (int i = 0; i < 30; ++i) all.push_back("t.sort.n" + std::to_string(i * 7919 % 101));
    return all;
}

TEST(GetpropToolTest, ListsInNameOrderWhateverOrderNamesWereAddedIn) {
    std::vector<std::string> sorted = names();
    // Byte order, not numeric or caseless: "t.sort.10" comes before "t.sort.9", and "t.sort.A"
    // before "t.sort._x" before "t.sort.a".
    std::sort(sorted.begin(), sorted.end());
    std::string expected;
    // Each value repeats its name, so a value listed beside the wrong name shows too.
    for (const std::string& name : sorted) expected += "[" + name + "]: [of " + name + "]\n";

    std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
    std::vector<std::string> shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(19));
    const std::pair<const char*, std::vector<std::string>> kOrders[] = {
            {"sorted", sorted}, {"reversed", reversed}, {"shuffled", shuffled}};
    for (const auto& [order, added] : kOrders) {
        SCOPED_TRACE(order);
        ::android::host::clearAllProperties();
        // The area has just been emptied, so this loop adds the names anew; setting names left
        // from the previous order would only update them.
        for (const std::string& name : added) {
            ASSERT_EQ(0, property_set(name.c_str(), ("of " + name).c_str()));
        }
        ChildProcess getprop({KIV_GETPROP});
        ASSERT_TRUE(exitedWith(getprop.wait(), 0)) << getprop.err();
        // Compares the whole output, so an extra property fails as well as a misplaced one; the
        // remaining orders still run.
        EXPECT_EQ(expected, getprop.out());
    }
    ::android::host::clearAllProperties();
}

}  // namespace
}  // namespace kivtest
