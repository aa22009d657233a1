// The main of every test program: runs the tests with a host runtime folder of their own, so
// that test programs running side by side never share a service socket or a property.
//
// Child processes (of a fork, or a program a test starts) inherit the folder through the
// environment and leave it in place; the process that made it removes it when the tests end.
//
// Every test ends the program with a message when it still runs after a bound, and so does the
// child of a death test (which re-executes the program), since the death assertion itself waits
// for good; the child's bound is the shorter, so that its message reaches the assertion.

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bounded_wait.h"

namespace {

constexpr char kOwnerVariable[] = "KIV_TEST_RUNTIME_OWNER";

// Above the bounds of the waits inside a test (kHangBound), so that theirs report first, and
// below the test runner's timeout.
constexpr std::chrono::seconds kDeathTestChildBound{120};
constexpr std::chrono::seconds kTestBound{300};

bool isDeathTestChild(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
    }
    return false;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

int main(int argc, char** argv) {
    if (isDeathTestChild(argc, argv)) kivtest::boundThisProcess(kDeathTestChildBound);
    ::testing::InitGoogleTest(&argc, argv);
    kivtest::boundEveryTest(kTestBound);
    std::string made;
    if (getenv(kOwnerVariable) == nullptr) {
        char pattern[] = "/tmp/kiv-test-XXXXXX";  // mkdtemp makes it 0700
        if (mkdtemp(pattern) == nullptr) {
            perror("mkdtemp");
            return 1;
        }
        made = pattern;
        setenv("KIV_HOST_RUNTIME_DIR", pattern, 1);
        setenv(kOwnerVariable, std::to_string(getpid()).c_str(), 1);
    }
    const int status = RUN_ALL_TESTS();
    if (!made.empty()) nftw(made.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return status;
}
