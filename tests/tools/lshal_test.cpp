// lshal's command line, as a tester types it: nothing or "list" lists, --help and -h print the
// usage on standard output, anything else is refused with the usage on standard error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace kivtest {
namespace {

constexpr char kUsage[] = "usage: lshal [list]\n";
// The first line of every listing, whatever is served (here nothing: the test's runtime folder
// is its own).
constexpr char kHeader[] = "Interface";

TEST(LshalToolTest, ListsForItsCommandsAndRefusesEveryOtherCommandLine) {
    enum class Output { kListing, kUsage, kNothing };
    const struct {
        std::vector<std::string> args;
        int status;
        Output out;
        Output err;
    } cases[] = {
            {{}, 0, Output::kListing, Output::kNothing},
            {{"list"}, 0, Output::kListing, Output::kNothing},
            {{"--help"}, 0, Output::kUsage, Output::kNothing},
            {{"-h"}, 0, Output::kUsage, Output::kNothing},
            {{"lis"}, 2, Output::kNothing, Output::kUsage},
            {{"listx"}, 2, Output::kNothing, Output::kUsage},
            {{"--list"}, 2, Output::kNothing, Output::kUsage},
            {{"--HELP"}, 2, Output::kNothing, Output::kUsage},
            {{""}, 2, Output::kNothing, Output::kUsage},
            {{"list", "list"}, 2, Output::kNothing, Output::kUsage},
            {{"--help", "list"}, 2, Output::kNothing, Output::kUsage},
            {{"list", "--help"}, 2, Output::kNothing, Output::kUsage},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {KIV_LSHAL};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& arg : c.args) shown += " '" + arg + "'";
        SCOPED_TRACE("lshal" + shown);
        ChildProcess lshal(argv);
        EXPECT_TRUE(exitedWith(lshal.wait(), c.status)) << lshal.err();
        for (const auto& [stream, text] :
             {std::make_pair(c.out, lshal.out()), std::make_pair(c.err, lshal.err())}) {
            switch (stream) {
                case Output::kListing:
                    EXPECT_EQ(text.compare(0, sizeof(kHeader) - 1, kHeader), 0) << text;
                    break;
                case Output::kUsage:
                    EXPECT_EQ(text, kUsage);
                    break;
                case Output::kNothing:
                    EXPECT_EQ(text, "");
                    break;
            }
        }
    }
}

}  // namespace
}  // namespace kivtest
