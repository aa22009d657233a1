// The records that cross the library's boundaries keep their fixed layouts: the public ones at
// natural 64-bit alignment (clients are compiled against them) and the HAL ones at the offsets
// that the service shares (the host headers also check these at compile time).

#include <gtest/gtest.h>
#include <vendor/ruv/hardware/kivsyshal/1.0/types.h>
#include <vendor/ruv/hardware/kivsyshal/1.1/types.h>

#include <cstddef>

#include "kiv_file_agent.h"

// Declared by hand, so the signature must match the definition: C linkage leaves the parameter
// types out of the symbol, and a mismatch would still link. As used below, 0 to 3 select record
// sizes and 4 to 6 select field offsets.
extern "C" size_t kiv_c_layout(int which);

namespace {

// One row of a layout table: offset is what this build's compiler chose, expected is the literal
// it must equal.
struct Field {
    const char* name;
    size_t offset;
    size_t expected;
};

// The text of T goes into the failure message as written, for example "kivfagent_result.httpResp".
#define FIELD(T, f, off) \
    Field { #T "." #f, offsetof(T, f), off }

TEST(LayoutTest, PublicRecordsHaveNaturalAlignment) {
    // A gap between rows covers a field and any padding after it: text1 of kivfagent_result starts
    // at 4 and number1 at 264, so text1 has at most 260 bytes. Inserting or widening a field can
    // shift those behind it.
    const Field fields[] = {
            FIELD(kivfagent_init_params, init_value, 0),
            FIELD(kivfagent_init_params, init_text, 8),
            FIELD(kivfagent_init_params, result_cb, 16),
            FIELD(kivfagent_transfer_params, head, 0),
            FIELD(kivfagent_transfer_params, number1, 16),
            FIELD(kivfagent_transfer_params, text1, 24),
            FIELD(kivfagent_transfer_params, text2, 32),
            FIELD(kivfagent_transfer_params, text3, 40),
            FIELD(kivfagent_transfer_params, transactionId, 48),
            FIELD(kivfagent_transfer_params, text4, 56),
            FIELD(kivfagent_transfer_params, number2, 64),
            FIELD(kivfagent_upload_params, head, 0),
            FIELD(kivfagent_upload_params, number1, 16),
            FIELD(kivfagent_upload_params, number2, 20),
            FIELD(kivfagent_upload_params, data, 24),
            FIELD(kivfagent_upload_params, data_len, 32),
            FIELD(kivfagent_upload_params, text1, 40),
            FIELD(kivfagent_result, errorCode, 0),
            FIELD(kivfagent_result, text1, 4),
            FIELD(kivfagent_result, number1, 264),
            FIELD(kivfagent_result, data, 272),
            FIELD(kivfagent_result, data_len, 280),
            FIELD(kivfagent_result, text2, 288),
            FIELD(kivfagent_result, transactionId, 296),
            FIELD(kivfagent_result, httpResp, 304),
    };
    // EXPECT rather than ASSERT, so one run reports every row that moved.
    for (const Field& field : fields) {
        EXPECT_EQ(field.expected, field.offset) << field.name;
    }
    // Sizes catch what offsets miss, such as a field appended at the end.
    EXPECT_EQ(24u, sizeof(kivfagent_init_params));
    EXPECT_EQ(72u, sizeof(kivfagent_transfer_params));
    EXPECT_EQ(48u, sizeof(kivfagent_upload_params));
    EXPECT_EQ(312u, sizeof(kivfagent_result));
}

// Both sides are computed here, so this shows only that the two views agree; the literals in the
// test above fix the actual numbers.
TEST(LayoutTest, CSeesTheSameRecords) {
    EXPECT_EQ(sizeof(kivfagent_init_params), kiv_c_layout(0));
    EXPECT_EQ(sizeof(kivfagent_transfer_params), kiv_c_layout(1));
    EXPECT_EQ(sizeof(kivfagent_upload_params), kiv_c_layout(2));
    EXPECT_EQ(sizeof(kivfagent_result), kiv_c_layout(3));
    // A field late in the record stands for those before it, since a change in their size or
    // alignment would normally move it too.
    EXPECT_EQ(offsetof(kivfagent_transfer_params, transactionId), kiv_c_layout(4));
    EXPECT_EQ(offsetof(kivfagent_upload_params, data_len), kiv_c_layout(5));
    EXPECT_EQ(offsetof(kivfagent_result, httpResp), kiv_c_layout(6));
}

namespace hal = ::vendor::ruv::hardware::kivsyshal;

TEST(LayoutTest, HalRecordsKeepTheirWireOffsets) {
    using hal::V1_0::YurnFileAgentInit;
    using hal::V1_0::YurnFileAgentRequest;
    using hal::V1_0::YurnFileAgentResults;
    using hal::V1_0::YurnFileAgentUpload;
    using hal::V1_1::YurnFileAgentResults_V1_1;
    // Steps of 16 fit the size of a hidl_string or hidl_vec. In YurnFileAgentRequest, text1 at 32
    // plus three such steps gives text4 at 80, and one more gives number2 at 96.
    const Field fields[] = {
            FIELD(YurnFileAgentInit, initText, 8),
            FIELD(YurnFileAgentRequest, number1, 16),
            FIELD(YurnFileAgentRequest, transactionId, 24),
            FIELD(YurnFileAgentRequest, text1, 32),
            FIELD(YurnFileAgentRequest, text4, 80),
            FIELD(YurnFileAgentRequest, number2, 96),
            FIELD(YurnFileAgentUpload, number2, 20),
            FIELD(YurnFileAgentUpload, text1, 24),
            FIELD(YurnFileAgentUpload, data, 40),
            FIELD(YurnFileAgentUpload, dataLen, 56),
            FIELD(YurnFileAgentResults, text1, 8),
            FIELD(YurnFileAgentResults, dataLen, 64),
            FIELD(YurnFileAgentResults, transactionId, 72),
            FIELD(YurnFileAgentResults_V1_1, transactionId, 72),
            FIELD(YurnFileAgentResults_V1_1, httpResp, 80),
    };
    for (const Field& field : fields) {
        EXPECT_EQ(field.expected, field.offset) << field.name;
    }
    EXPECT_EQ(24u, sizeof(YurnFileAgentInit));
    EXPECT_EQ(104u, sizeof(YurnFileAgentRequest));
    EXPECT_EQ(64u, sizeof(YurnFileAgentUpload));
    // The 1.1 results keep transactionId at 72 and place httpResp at 80, exactly where the 1.0
    // record ends, then use 16 more bytes to reach 96.
    EXPECT_EQ(80u, sizeof(YurnFileAgentResults));
    EXPECT_EQ(96u, sizeof(YurnFileAgentResults_V1_1));
}

}  // namespace
