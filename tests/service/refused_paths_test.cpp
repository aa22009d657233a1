// Paths that must not be served: each is refused, at once or in its result, and nothing in the
// scratch tree (root or outside) changes.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace kivtest {
namespace {

// Selects the call that the loop makes for a row. It also decides the transaction id to wait
// under: downloads get a fresh one, uploads always use 0.
enum class Op { kDownload, kUpload };

// One row of the table. The rows are filled in by position, so the order of the fields matters. A
// row is refused either in `answer`, and then `resultCode` is not looked at, or in the result, and
// then `answer` is KIVSYSHAL_REF_OK.
struct RefusedCase {
    const char* name;
    Op op;
    // Download: source and destination. Upload: destination in `source`, `destination` unused.
    std::function<std::string(const TempTree&)> source;
    // Plain text rather than a function, since no row needs the tree's own paths here.
    std::string destination;
    // The answer; when it is 0, the result's errorCode.
    int32_t answer;
    int32_t resultCode;
};

// Gives a fixed string the same shape as the lambdas that build a path from the tree. The string
// is captured by value, length included, so an embedded NUL survives: "src.bin\0x" with length 9
// stays 9 bytes, where a bare literal would end after 7.
std::function<std::string(const TempTree&)> text(const std::string& value) {
    return [value](const TempTree&) { return value; };
}

class RefusedPathTest : public ServiceTest {
  protected:
    // Lays out the names that the rows refer to. A failed ASSERT in here keeps the test body from
    // running, so no row is judged against an incomplete tree.
    void SetUp() override {
        ServiceTest::SetUp();
        // A good source, so that rows about a bad destination can fail only because of the
        // destination.
        TempTree::writeFile(mTree.inRoot("src.bin"), patternBytes(5000));
        TempTree::writeFile(mTree.inRoot("existing.txt"), bytesOf("keep me"));
        // Has to exist for the "dir/../../" rows: the file system resolves ".." only through a
        // real directory, so the path is refused although it could be followed.
        TempTree::makeDirs(mTree.inRoot("dir"));
        TempTree::writeFile(mTree.outside() + "/secret", bytesOf("outside the root"));
        // A sibling whose name starts with the root's name.
        TempTree::writeFile(mTree.root() + "_evil/secret", bytesOf("beside the root"));
        // The link is the last component of the path here; link_to_outside below covers a link in
        // the middle of one.
        ASSERT_EQ(0, symlink((mTree.outside() + "/secret").c_str(),
                             mTree.inRoot("link_to_secret").c_str()));
        ASSERT_EQ(0, symlink(mTree.outside().c_str(), mTree.inRoot("link_to_outside").c_str()));
        // symlink() does not need its target, and created.bin is not made here. Creating through
        // the link would put a new file outside the root, while the name "dangling" itself is
        // already taken, hence CONFLICT.
        ASSERT_EQ(0, symlink((mTree.outside() + "/created.bin").c_str(),
                             mTree.inRoot("dangling").c_str()));
        // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A
        // service stuck that way would show as a missing result once waitFor gives up.
        ASSERT_EQ(0, mkfifo(mTree.inRoot("fifo").c_str(), 0644));
    }
};

// Sends every row to the same service and compares the tree before and after each one. Many rows
// share the destination "a.bin", which works only because no row leaves a file behind.
TEST_F(RefusedPathTest, EachIsRefusedAndNothingChanges) {
    // Parentheses select the count-and-character constructor. With a PATH_MAX of 4096 this is 4097
    // times 'a'.
    const std::string tooLong(PATH_MAX + 1, 'a');
    const std::vector<RefusedCase> cases = {
            // Spelled out of the root: refused before anything is opened.
            {"absolute source outside the root", Op::kDownload,
             [](const TempTree& t) { return t.outside() + "/secret"; }, "a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"absolute source inside the root", Op::kDownload,
             [](const TempTree& t) { return t.inRoot("src.bin"); }, "a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"file:// outside the root", Op::kDownload,
             [](const TempTree& t) { return "file://" + t.outside() + "/secret"; }, "a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"file:// of a sibling sharing the root's prefix", Op::kDownload,
             [](const TempTree& t) { return "file://" + t.root() + "_evil/secret"; }, "a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"file:// climbing out with ..", Op::kDownload,
             [](const TempTree& t) { return "file://" + t.root() + "/../outside/secret"; }, "a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"file:// of the root itself", Op::kDownload,
             [](const TempTree& t) { return "file://" + t.root() + "/"; }, "a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"file:// with a foreign host", Op::kDownload,
             [](const TempTree& t) { return "file://example.com" + t.inRoot("src.bin"); }, "a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"http address", Op::kDownload, text("http://example.com/src.bin"), "a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"../ source", Op::kDownload, text("../outside/secret"), "a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"a/../../ source", Op::kDownload, text("dir/../../outside/secret"), "a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"./ source", Op::kDownload, text("./src.bin"), "a.bin", KIVSYSHAL_REF_FORBIDDEN, 0},
            {"empty component", Op::kDownload, text("dir//src.bin"), "a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"trailing slash", Op::kDownload, text("src.bin/"), "a.bin", KIVSYSHAL_REF_FORBIDDEN,
             0},
            {"absolute destination", Op::kDownload, text("src.bin"), "/tmp/kivsyshal_a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"../ destination", Op::kDownload, text("src.bin"), "../outside/a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"a/../../ destination", Op::kDownload, text("src.bin"), "dir/../../outside/a.bin",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"empty source", Op::kDownload, text(""), "a.bin", KIVSYSHAL_REF_BAD_REQUEST, 0},
            {"empty destination", Op::kDownload, text("src.bin"), "", KIVSYSHAL_REF_BAD_REQUEST, 0},
            {"source longer than PATH_MAX", Op::kDownload, text(tooLong), "a.bin",
             KIVSYSHAL_REF_BAD_REQUEST, 0},
            {"destination longer than PATH_MAX", Op::kDownload, text("src.bin"), tooLong,
             KIVSYSHAL_REF_BAD_REQUEST, 0},
            {"NUL byte in the source", Op::kDownload, text(std::string("src.bin\0x", 9)), "a.bin",
             KIVSYSHAL_REF_BAD_REQUEST, 0},
            // Spelled inside the root, but the file system says no: refused in the result.
            {"symbolic link to a file outside", Op::kDownload, text("link_to_secret"), "a.bin",
             KIVSYSHAL_REF_OK, KIVSYSHAL_REF_FORBIDDEN},
            {"source through a linked directory", Op::kDownload, text("link_to_outside/secret"),
             "a.bin", KIVSYSHAL_REF_OK, KIVSYSHAL_REF_FORBIDDEN},
            {"destination through a linked directory", Op::kDownload, text("src.bin"),
             "link_to_outside/a.bin", KIVSYSHAL_REF_OK, KIVSYSHAL_REF_FORBIDDEN},
            {"destination a dangling link out of the root", Op::kDownload, text("src.bin"),
             "dangling", KIVSYSHAL_REF_OK, KIVSYSHAL_REF_CONFLICT},
            // The names of the service's own partial files.
            {"destination with a partial file's name", Op::kDownload, text("src.bin"),
             "dir/.kivsyshal-partial.0123456789abcdef", KIVSYSHAL_REF_FORBIDDEN, 0},
            {"upload: a partial file's name", Op::kUpload, text(".kivsyshal-partial.x"), "",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"destination that exists", Op::kDownload, text("src.bin"), "existing.txt",
             KIVSYSHAL_REF_OK, KIVSYSHAL_REF_CONFLICT},
            {"destination is the source", Op::kDownload, text("src.bin"), "src.bin",
             KIVSYSHAL_REF_OK, KIVSYSHAL_REF_CONFLICT},
            {"missing source", Op::kDownload, text("missing.bin"), "a.bin", KIVSYSHAL_REF_OK,
             KIVSYSHAL_REF_NOT_FOUND},
            {"missing destination directory", Op::kDownload, text("src.bin"), "nodir/a.bin",
             KIVSYSHAL_REF_OK, KIVSYSHAL_REF_NOT_FOUND},
            {"source is a directory", Op::kDownload, text("dir"), "a.bin", KIVSYSHAL_REF_OK,
             KIVSYSHAL_REF_FORBIDDEN},
            {"source is a FIFO", Op::kDownload, text("fifo"), "a.bin", KIVSYSHAL_REF_OK,
             KIVSYSHAL_REF_FORBIDDEN},
            // Uploads share the destination rules.
            {"upload: absolute", Op::kUpload,
             [](const TempTree& t) { return t.outside() + "/up.bin"; }, "", KIVSYSHAL_REF_FORBIDDEN,
             0},
            {"upload: ../", Op::kUpload, text("../outside/up.bin"), "", KIVSYSHAL_REF_FORBIDDEN, 0},
            {"upload: file:// address", Op::kUpload,
             [](const TempTree& t) { return "file://" + t.inRoot("up.bin"); }, "",
             KIVSYSHAL_REF_FORBIDDEN, 0},
            {"upload: empty", Op::kUpload, text(""), "", KIVSYSHAL_REF_BAD_REQUEST, 0},
            {"upload: through a linked directory", Op::kUpload, text("link_to_outside/up.bin"), "",
             KIVSYSHAL_REF_OK, KIVSYSHAL_REF_FORBIDDEN},
            {"upload: dangling link", Op::kUpload, text("dangling"), "", KIVSYSHAL_REF_OK,
             KIVSYSHAL_REF_CONFLICT},
            {"upload: exists", Op::kUpload, text("existing.txt"), "", KIVSYSHAL_REF_OK,
             KIVSYSHAL_REF_CONFLICT},
    };

    // Raised before use, so the first download is 1, and uploads do not consume a number. The
    // recorder keeps the results of earlier rows, so the fresh id is what tells one "a.bin" result
    // from another. Uploads all wait under 0, so those that are accepted need destinations that
    // differ from each other.
    uint32_t transactionId = 0;
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row, so that a change is reported under the row that caused it.
        const auto before = TempTree::snapshot(mTree.base());
        // Compared with its state after the row instead of being required to be absent, so a file
        // that was already there does not fail the test.
        const bool outsideTmpFileBefore = TempTree::exists("/tmp/kivsyshal_a.bin");
        const std::string source = c.source(mTree);
        // An upload has only one path, kept in `source`; it is both the name sent and the name its
        // result is looked up by.
        const std::string destination = c.op == Op::kDownload ? c.destination : source;
        const uint32_t id = c.op == Op::kDownload ? ++transactionId : 0;
        const int32_t answer = c.op == Op::kDownload ? startDownload(id, source, destination)
                                                     : upload(destination, patternBytes(3000));
        EXPECT_EQ(c.answer, answer);
        // Tests the actual answer, not the expected one. A path accepted by mistake still has its
        // result awaited before the next row, and one refused by mistake does not cost the full 60
        // second wait.
        if (answer == KIVSYSHAL_REF_OK) {
            std::optional<ServiceResult> result = mRecorder->waitFor(id, destination);
            // ASSERT, because the checks below dereference the optional; a missing result ends the
            // whole test, not just this row.
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(c.resultCode, result->errorCode) << result->text2;
            EXPECT_EQ(statusLineFor(c.resultCode), result->httpResp);
            // Holds even where there was data to move, as in the CONFLICT rows with the 5000 byte
            // src.bin.
            EXPECT_EQ(0u, result->number1);
            EXPECT_FALSE(result->text2.empty());
        }
        // Must come before the second snapshot: a transfer still at work could change the tree
        // during the comparison. It also covers rows refused at once, where nothing should have
        // been started.
        ASSERT_TRUE(mService->waitIdle(kResultTimeout));
        EXPECT_EQ(before, TempTree::snapshot(mTree.base()));
        EXPECT_EQ(outsideTmpFileBefore, TempTree::exists("/tmp/kivsyshal_a.bin"));
    }
}

}  // namespace
}  // namespace kivtest
