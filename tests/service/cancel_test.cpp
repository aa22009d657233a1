// Cancelling downloads, and the transactionId that names a download while it is under way.

#include <stdio.h>

#include <string>
#include <vector>

#include "service_fixture.h"

namespace kivtest {
namespace {

class CancelTest : public ServiceTest {
  protected:
    void SetUp() override { startService(slowOptions()); }
};

// A running download stops at the cancel, its partial file goes, and its id is free again.
TEST_F(CancelTest, StopsARunningDownloadAndRemovesThePartialFile) {
    const std::vector<uint8_t> bytes = patternBytes(64 * 1024);
    TempTree::writeFile(mTree.inRoot("big.bin"), bytes);
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(7, "big.bin", "big_copy.bin"));
    ASSERT_TRUE(mProgress.waitForBytes(1024));
    // Written under a partial name until it is complete.
    EXPECT_FALSE(TempTree::exists(mTree.inRoot("big_copy.bin")));
    ASSERT_EQ(1u, TempTree::partialsIn(mTree.root()).size());

    // The id stays taken while the download runs.
    EXPECT_EQ(KIVSYSHAL_REF_CONFLICT, startDownload(7, "big.bin", "other.bin"));
    EXPECT_EQ(KIVSYSHAL_REF_NOT_FOUND, cancel(8));

    ASSERT_EQ(KIVSYSHAL_REF_OK, cancel(7));
    std::optional<ServiceResult> result = mRecorder->waitFor(7, "big_copy.bin");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(KIVSYSHAL_REF_CANCELLED, result->errorCode);
    EXPECT_EQ("HTTP/1.1 499 Client Closed Request", result->httpResp);
    EXPECT_GE(result->number1, 1024u);
    EXPECT_LT(result->number1, bytes.size());
    EXPECT_FALSE(TempTree::exists(mTree.inRoot("big_copy.bin")));
    EXPECT_FALSE(TempTree::exists(mTree.inRoot("other.bin")));
    EXPECT_TRUE(TempTree::partialsIn(mTree.root()).empty());
    EXPECT_EQ(bytes, TempTree::readFile(mTree.inRoot("big.bin")));

    // Reported, the download can no longer be cancelled, and its id names a new one.
    EXPECT_EQ(KIVSYSHAL_REF_NOT_FOUND, cancel(7));
    const std::vector<uint8_t> small = patternBytes(1000);
    TempTree::writeFile(mTree.inRoot("small.bin"), small);
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(7, "small.bin", "small_copy.bin"));
    result = mRecorder->waitFor(7, "small_copy.bin");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(KIVSYSHAL_REF_OK, result->errorCode);
    EXPECT_EQ(small, TempTree::readFile(mTree.inRoot("small_copy.bin")));
}

// A download still waiting for a worker is reported cancelled without creating anything.
TEST_F(CancelTest, AQueuedDownloadIsReportedWithoutTouchingFiles) {
    TempTree::writeFile(mTree.inRoot("big.bin"), patternBytes(8 * 1024));
    TempTree::writeFile(mTree.inRoot("queued.bin"), patternBytes(100));
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(1, "big.bin", "running.bin"));
    ASSERT_TRUE(mProgress.waitForBytes(1024));
    // The only worker is busy with the first download, so this one waits in the queue.
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(2, "queued.bin", "queued_copy.bin"));

    ASSERT_EQ(KIVSYSHAL_REF_OK, cancel(2));
    ASSERT_EQ(KIVSYSHAL_REF_OK, cancel(1));
    for (const auto& [id, destination] : {std::pair<uint32_t, std::string>{1, "running.bin"},
                                          std::pair<uint32_t, std::string>{2, "queued_copy.bin"}}) {
        SCOPED_TRACE(destination);
        std::optional<ServiceResult> result = mRecorder->waitFor(id, destination);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(KIVSYSHAL_REF_CANCELLED, result->errorCode);
        EXPECT_FALSE(TempTree::exists(mTree.inRoot(destination)));
    }
    EXPECT_EQ(0u, mRecorder->waitFor(2, "queued_copy.bin")->number1);
}

// A partial file whose name came to refer to another file (replaced by a rename) is not the
// service's to remove: the cancel leaves the replacement as it is, and no destination appears.
TEST_F(CancelTest, ReplacedPartialFileIsLeftAlone) {
    TempTree::writeFile(mTree.inRoot("big.bin"), patternBytes(64 * 1024));
    ASSERT_EQ(KIVSYSHAL_REF_OK, startDownload(3, "big.bin", "copy.bin"));
    ASSERT_TRUE(mProgress.waitForBytes(1024));
    const std::vector<std::string> partials = TempTree::partialsIn(mTree.root());
    ASSERT_EQ(1u, partials.size());
    TempTree::writeFile(mTree.inRoot("replacement"), bytesOf("not the service's"));
    ASSERT_EQ(0, rename(mTree.inRoot("replacement").c_str(), mTree.inRoot(partials[0]).c_str()));

    ASSERT_EQ(KIVSYSHAL_REF_OK, cancel(3));
    std::optional<ServiceResult> result = mRecorder->waitFor(3, "copy.bin");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(KIVSYSHAL_REF_CANCELLED, result->errorCode);
    EXPECT_EQ(bytesOf("not the service's"), TempTree::readFile(mTree.inRoot(partials[0])));
    EXPECT_FALSE(TempTree::exists(mTree.inRoot("copy.bin")));
}

}  // namespace
}  // namespace kivtest
