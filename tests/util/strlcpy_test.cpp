// strlcpy copies at most size - 1 characters, terminates whenever size > 0, never writes past
// size bytes, and returns the length of the source so that a cut copy can be told.

#include "util/strlcpy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

struct Case {
    const char* name;
    const char* src;
    size_t size;
    const char* copied;  // what dst holds afterwards; null when dst must stay untouched
};

// Names the case in test output, instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StrlcpyTest : public ::testing::TestWithParam<Case> {};

// The copy, its terminator and the bytes after `size`, which must keep their fill.
TEST_P(StrlcpyTest, CopiesAtMostSizeMinusOneAndReturnsTheSourceLength) {
    const Case& c = GetParam();
    char dst[16];
    memset(dst, 'x', sizeof(dst));

    EXPECT_EQ(strlen(c.src), kivfagent::strlcpy(dst, c.src, c.size));

    if (c.copied == nullptr) {
        EXPECT_EQ(std::string(sizeof(dst), 'x'), std::string(dst, sizeof(dst)));
        return;
    }
    EXPECT_STREQ(c.copied, dst);
    for (size_t i = c.size; i < sizeof(dst); ++i) {
        EXPECT_EQ('x', dst[i]) << "byte " << i << " written past size " << c.size;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StrlcpyTest,
                         ::testing::Values(Case{"SizeZeroWritesNothing", "abc", 0, nullptr},
                                           Case{"SizeOneGivesEmpty", "abc", 1, ""},
                                           Case{"CutOneShort", "abcdef", 6, "abcde"},
                                           Case{"ExactFit", "abcdef", 7, "abcdef"},
                                           Case{"RoomToSpare", "abc", 16, "abc"},
                                           Case{"EmptySource", "", 4, ""}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
