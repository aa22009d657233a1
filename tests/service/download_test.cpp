// Downloads that succeed: the bytes, the result record, concurrency.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace kivtest {
namespace {

// The first test starts no service and registers no callback itself; it relies on what ServiceTest
// has set up.
class DownloadTest : public ServiceTest {};

// Each spelling of a source reaches the file, and the copy and its result are exact.
TEST_F(DownloadTest, CopiesTheBytesExactlyAndReportsThem) {
    struct Case {
        const char* name;
        std::string sourceFile;  // below the root
        // The request's spelling of the source; sourceFile says where the test puts the bytes.
        std::string sourceText;
        std::string destination;
        size_t size;
    };
    const std::string root = mTree.root();
    const std::vector<Case> cases = {
            {"relative path", "a.bin", "a.bin", "a_copy.bin", 4096 * 5 + 123},
            {"nested directories", "dir/sub/b.bin", "dir/sub/b.bin", "out/b_copy.bin", 10000},
            {"file:// address", "c.bin", "file://" + root + "/c.bin", "c_copy.bin", 777},
            {"file://localhost address", "dir/d.bin", "file://localhost" + root + "/dir/d.bin",
             "d_copy.bin", 4096},
            {"empty file", "e.bin", "e.bin", "e_copy.bin", 0},
    };
    // The nested case copies to out/b_copy.bin, so that folder is made before any request.
    TempTree::makeDirs(mTree.inRoot("out"));

    uint32_t transactionId = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id is raised only in the request below: the first case makes its pattern with 100
        // and downloads as transaction 101.
        const std::vector<uint8_t> bytes = patternBytes(c.size, transactionId);
        TempTree::writeFile(mTree.inRoot(c.sourceFile), bytes);

        ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(++transactionId, c.sourceText, c.destination));
        std::optional<ServiceResult> result = mRecorder->waitFor(transactionId, c.destination);
        // Stops here when no result came, because the checks below dereference it.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(KIVSYSHAL_REF_OK, result->errorCode) << result->text2;
        // number1 carries the number of bytes copied, 20603 in the first case (4096 * 5 + 123).
        EXPECT_EQ(c.size, result->number1);
        EXPECT_EQ("HTTP/1.1 200 OK", result->httpResp);
        EXPECT_FALSE(result->text2.empty());
        // The content goes to the destination file only; the result record carries none of it.
        EXPECT_EQ(0u, result->dataLen);
        EXPECT_TRUE(result->data.empty());
        EXPECT_EQ(bytes, TempTree::readFile(mTree.inRoot(c.destination)));
        // The source must be unchanged after the copy.
        EXPECT_EQ(bytes, TempTree::readFile(mTree.inRoot(c.sourceFile)));
    }
    EXPECT_EQ(0u, mRecorder->v1_0Calls());
}

// Requests from several client threads at once each get their own file and result.
TEST_F(DownloadTest, ConcurrentRequestsEachCopyTheirOwnFile) {
    ReferenceKivsyshal::Options options = fastOptions();
    // Fewer workers than the twelve requests, so downloads have to share them.
    options.workerCount = 3;
    startService(options);

    constexpr uint32_t kCount = 12;
    std::vector<std::vector<uint8_t>> contents;
    for (uint32_t i = 0; i < kCount; ++i) {
        // Sizes run from 3000 to 19500 in steps of 1500, so a mix-up between requests shows in
        // number1 as well as in the bytes.
        contents.push_back(patternBytes(3000 + i * 1500, i));
        TempTree::writeFile(mTree.inRoot("src" + std::to_string(i)), contents.back());
    }
    std::vector<std::thread> clients;
    // Each thread writes only its own element and the vector is not resized while they run, so no
    // lock is needed.
    std::vector<int32_t> answers(kCount, -1);
    for (uint32_t i = 0; i < kCount; ++i) {
        // The index is captured by value because the loop changes it while earlier threads may
        // still be running.
        clients.emplace_back([this, i, &answers] {
            answers[i] = startDownload(i, "src" + std::to_string(i), "dst" + std::to_string(i));
        });
    }
    // Joining comes before answers is read; it also keeps the captured reference valid for as long
    // as a thread uses it.
    for (std::thread& client : clients) client.join();

    for (uint32_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(KIVSYSHAL_REF_OK, answers[i]);
        // Ids start at 0 here, so 0 has to work as a transaction id too.
        std::optional<ServiceResult> result = mRecorder->waitFor(i, "dst" + std::to_string(i));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(KIVSYSHAL_REF_OK, result->errorCode);
        EXPECT_EQ(contents[i].size(), result->number1);
        EXPECT_EQ(contents[i], TempTree::readFile(mTree.inRoot("dst" + std::to_string(i))));
    }
    // Counting waits until the service is idle, so that a second result for some request would be
    // included.
    ASSERT_TRUE(mService->waitIdle(kResultTimeout));
    EXPECT_EQ(kCount, mRecorder->results().size());
}

// A root named with a trailing slash and through a symbolic link still serves file://
// addresses spelled either way.
TEST_F(DownloadTest, FileAddressesMatchTheRootAsNamedAndAsResolved) {
    const std::string link = mTree.base() + "/root_link";
    ASSERT_EQ(0, symlink(mTree.root().c_str(), link.c_str()));
    // The running service is shut down before another one takes over the same folder under a
    // different name.
    mService->shutdown();
    mService = new ReferenceKivsyshal(link + "/", fastOptions());
    // The replacement is a new object, so the recorder is registered with it before any download.
    ASSERT_EQ(0, initialize(mRecorder));
    const std::vector<uint8_t> bytes = patternBytes(5000);
    TempTree::writeFile(mTree.inRoot("f.bin"), bytes);

    // The service was given the link with a slash at its end, yet the first address has a single
    // slash before f.bin; the second names the folder that the link points to.
    const std::vector<std::string> sources = {"file://" + link + "/f.bin",
                                              "file://" + mTree.root() + "/f.bin"};
    uint32_t transactionId = 0;
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        // Raises the id for the request and the wait below as well, giving copy1 with id 1 and
        // copy2 with id 2.
        const std::string destination = "copy" + std::to_string(++transactionId);
        ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(transactionId, source, destination));
        std::optional<ServiceResult> result = mRecorder->waitFor(transactionId, destination);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(KIVSYSHAL_REF_OK, result->errorCode) << result->text2;
        EXPECT_EQ(bytes, TempTree::readFile(mTree.inRoot(destination)));
    }
}

// A file that takes the destination's name while the download is written (under its partial
// name) is never replaced: the download reports CONFLICT, the other file stays as it is, and no
// partial file is left. Uploads likewise.
TEST_F(DownloadTest, DestinationThatAppearsMeanwhileIsNeverReplaced) {
    ReferenceKivsyshal::Options options = fastOptions();
    options.onProgress = [this](uint32_t, uint64_t bytesWritten) {
        if (bytesWritten == 4096) TempTree::writeFile(mTree.inRoot("late.bin"), bytesOf("theirs"));
    };
    startService(options);
    TempTree::writeFile(mTree.inRoot("big.bin"), patternBytes(5 * 4096));
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(1, "big.bin", "late.bin"));
    std::optional<ServiceResult> result = mRecorder->waitFor(1, "late.bin");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(KIVSYSHAL_REF_CONFLICT, result->errorCode);
    EXPECT_EQ(bytesOf("theirs"), TempTree::readFile(mTree.inRoot("late.bin")));
    EXPECT_TRUE(TempTree::partialsIn(mTree.root()).empty());

    std::remove(mTree.inRoot("late.bin").c_str());
    ASSERT_EQ(KIVSYSHAL_REF_OK, upload("late.bin", patternBytes(3 * 4096)));
    result = mRecorder->waitFor(0, "late.bin");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(KIVSYSHAL_REF_CONFLICT, result->errorCode);
    EXPECT_EQ(bytesOf("theirs"), TempTree::readFile(mTree.inRoot("late.bin")));
    EXPECT_TRUE(TempTree::partialsIn(mTree.root()).empty());
}

}  // namespace
}  // namespace kivtest
