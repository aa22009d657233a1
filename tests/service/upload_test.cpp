// Uploads: the bytes written, the result record, and bytes that do not match dataLen.

#include <cstdint>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace kivtest {
namespace {

class UploadTest : public ServiceTest {};

// The bytes land in a new file; the result names it, with transactionId 0.
TEST_F(UploadTest, WritesTheBytesAndReportsThem) {
    struct Case {
        std::string destination;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
            {"up.bin", patternBytes(4096 * 3 + 5, 3)},
            {"dir/one_chunk.bin", patternBytes(4096, 4)},
            {"empty.bin", {}},
    };
    TempTree::makeDirs(mTree.inRoot("dir"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        ASSERT_EQ(KIVSYSHAL_REF_OK, upload(c.destination, c.bytes));
        std::optional<ServiceResult> result = mRecorder->waitFor(0, c.destination);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(KIVSYSHAL_REF_OK, result->errorCode) << result->text2;
        EXPECT_EQ(c.bytes.size(), result->number1);
        EXPECT_EQ("HTTP/1.1 200 OK", result->httpResp);
        EXPECT_FALSE(result->text2.empty());
        EXPECT_EQ(0u, result->dataLen);
        EXPECT_EQ(c.bytes, TempTree::readFile(mTree.inRoot(c.destination)));
    }
}

// dataLen must count exactly the bytes sent; otherwise nothing is queued or written.
TEST_F(UploadTest, RefusesDataLenThatDoesNotMatchTheBytes) {
    const std::vector<uint8_t> bytes = patternBytes(10);
    for (int32_t dataLen : {-1, 0, 9, 11, INT32_MAX}) {
        SCOPED_TRACE(dataLen);
        EXPECT_EQ(KIVSYSHAL_REF_BAD_REQUEST, upload("up.bin", bytes, dataLen));
    }
    ASSERT_TRUE(mService->waitIdle(kResultTimeout));
    EXPECT_FALSE(TempTree::exists(mTree.inRoot("up.bin")));
    EXPECT_TRUE(mRecorder->results().empty());
}

}  // namespace
}  // namespace kivtest
