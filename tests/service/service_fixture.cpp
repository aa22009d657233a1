/*
 * Runs a ReferenceKivsyshal over the test's temporary tree and turns its operations into plain
 * integer answers. Starting a service also registers the recorder as its callback, so a test can
 * begin transfers straight away. The request helpers fill a HAL struct, call the current service
 * and pass the reply through one transport check. With the slow options, progress reports flow
 * from the service into the shared watch, on which a test can wait before it acts on a running
 * transfer.
 */
#include "service_fixture.h"

#include <algorithm>
#include <climits>

using ::android::sp;
using ::android::hardware::Return;

namespace kivtest {

// Keeps the maximum over all transfers and never goes back: after reports of 2048 and then 1024, a
// wait for 2048 still succeeds at once, even after a service restart.
void ProgressWatch::record(uint64_t bytesWritten) {
    std::lock_guard<std::mutex> guard(mLock);
    mMostWritten = std::max(mMostWritten, bytesWritten);
    mChanged.notify_all();
}

bool ProgressWatch::waitForBytes(uint64_t bytes, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] { return mMostWritten >= bytes; });
}

ReferenceKivsyshal::Options ServiceTest::fastOptions() {
    ReferenceKivsyshal::Options options;
    options.chunkSize = 4096;
    options.chunkDelay = std::chrono::milliseconds(0);
    options.workerCount = 2;
    return options;
}

ReferenceKivsyshal::Options ServiceTest::slowOptions(unsigned workers) {
    ReferenceKivsyshal::Options options;
    options.chunkSize = 1024;
    options.chunkDelay = std::chrono::minutes(10);
    options.workerCount = workers;
    // The callback holds a bare pointer to the fixture, so the service must stop reporting before
    // the fixture is destroyed.
    options.onProgress = [this](uint32_t, uint64_t bytesWritten) {
        mProgress.record(bytesWritten);
    };
    return options;
}

void ServiceTest::TearDown() {
    if (mService != nullptr) mService->shutdown();
    mService.clear();
}

void ServiceTest::startService(ReferenceKivsyshal::Options options) {
    // The old service is shut down first because both use the same tree.
    if (mService != nullptr) mService->shutdown();
    mService = new ReferenceKivsyshal(mTree.root(), std::move(options));
    ASSERT_TRUE(mService->isReady());
    ASSERT_EQ(0, initialize(mRecorder));
}

namespace {

// A transport failure marks the test as failed without ending it, and yields INT32_MIN in place of
// an answer.
int32_t answerOf(Return<int32_t> answer) {
    EXPECT_TRUE(answer.isOk()) << answer.description();
    return answer.isOk() ? static_cast<int32_t>(answer) : INT32_MIN;
}

}  // namespace

int32_t ServiceTest::initialize(const sp<hal::V1_2::IKivsyshalCallback>& callback) {
    hal::V1_0::YurnFileAgentInit init;
    init.initValue = 0xfeedu;
    init.initText = "service test";
    return answerOf(mService->kivfagent_initialize_sys_hal(init, callback));
}

int32_t ServiceTest::startDownload(uint32_t transactionId, const std::string& source,
                                   const std::string& destination) {
    hal::V1_0::YurnFileAgentRequest request;
    request.transactionId = transactionId;
    request.text1 = source;
    request.text2 = destination;
    request.text3 = "ignored";
    request.number1 = 1.5;
    return answerOf(mService->kivfagent_start_download_sys_hal(request));
}

int32_t ServiceTest::cancel(uint32_t transactionId) {
    hal::V1_0::YurnFileAgentRequest request;
    request.transactionId = transactionId;
    return answerOf(mService->yurnfagent_cancel_download_sys_hal(request));
}

int32_t ServiceTest::upload(const std::string& destination, const std::vector<uint8_t>& bytes) {
    return upload(destination, bytes, static_cast<int32_t>(bytes.size()));
}

// Lets a test declare a length that differs from the data, such as 4 for 10 bytes.
int32_t ServiceTest::upload(const std::string& destination, const std::vector<uint8_t>& bytes,
                            int32_t dataLen) {
    hal::V1_0::YurnFileAgentUpload request;
    request.text1 = destination;
    request.data = bytes;
    request.dataLen = dataLen;
    return answerOf(mService->kivfagent_upload_request_sys_hal(request));
}

std::string statusLineFor(int32_t code) {
    switch (code) {
        case KIVSYSHAL_REF_OK:
            return "HTTP/1.1 200 OK";
        case KIVSYSHAL_REF_FORBIDDEN:
            return "HTTP/1.1 403 Forbidden";
        case KIVSYSHAL_REF_NOT_FOUND:
            return "HTTP/1.1 404 Not Found";
        case KIVSYSHAL_REF_CONFLICT:
            return "HTTP/1.1 409 Conflict";
        case KIVSYSHAL_REF_CANCELLED:
            return "HTTP/1.1 499 Client Closed Request";
        default:
            // Keeps the number visible when a comparison fails: INT32_MIN gives "unexpected code
            // -2147483648".
            return "unexpected code " + std::to_string(code);
    }
}

}  // namespace kivtest
