/*
 * Acts as the HAL service inside the test process. Each service method takes mLock, checks the raw
 * bytes of the received record with a WireReader, stores a copy, and ends in answer(), which
 * counts the call, wakes waiters and picks the reply. The copy is stored before the count rises,
 * under the same lock, so a test that sees waitForCalls() succeed finds the matching records in
 * the getters. The make functions at the end build result records that a test can send through
 * latestCallback().
 */
#include "fake_kivsyshal.h"

#include <chrono>
#include <cstring>

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Status;

namespace kivtest {

namespace {

// Reads the records of one call byte by byte, as the transport sees them, and notes each fault.
class WireReader {
  public:
    // Appends to the fake's shared fault list, so use it only while mLock is held. mFaulty covers
    // this reader alone, which keeps faults of earlier calls from failing the current one.
    WireReader(std::vector<std::string>* faults, const char* op) : mFaults(faults), mOp(op) {}

    bool faulty() const { return mFaulty; }

    void string(const char* field, const hidl_string& s) {
        // The 16 bytes hold the buffer pointer at 0, the 32-bit size at 8 and padding at 13 to 15,
        // which assumes 8-byte pointers. Copying with memcpy() reads these members without
        // breaking the aliasing rules.
        unsigned char bytes[16];
        memcpy(bytes, static_cast<const void*>(&s), sizeof(bytes));
        const char* buffer;
        memcpy(&buffer, bytes, sizeof(buffer));
        uint32_t size;
        memcpy(&size, bytes + 8, sizeof(size));
        // Tested first because the next branch reads through the pointer. A null buffer is a fault
        // even for size 0.
        if (buffer == nullptr) {
            fault(field, "has a null buffer");
        } else if (buffer[size] != '\0') {  // the transport copies size() + 1 bytes
            fault(field, "is not NUL-terminated");
        }
        padding(field, bytes);
    }

    void vector(const char* field, const hidl_vec<uint8_t>& v) {
        unsigned char bytes[16];
        memcpy(bytes, static_cast<const void*>(&v), sizeof(bytes));
        const void* buffer;
        memcpy(&buffer, bytes, sizeof(buffer));
        uint32_t size;
        memcpy(&size, bytes + 8, sizeof(size));
        // Unlike a string, an empty vector may have a null buffer, as it has no terminator to
        // copy.
        if (buffer == nullptr && size != 0) fault(field, "has elements but a null buffer");
        padding(field, bytes);
    }

    // Bytes [from, to) of `record` are an alignment gap.
    template <typename Record>
    void gap(const Record& record, size_t from, size_t to) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
        for (size_t i = from; i < to; ++i) {
            if (bytes[i] != 0) {
                // Reports a gap once, whatever the number of stale bytes, for example "start: gap
                // 28..32 is not zero". The temporary name outlives the call, and fault() copies
                // it.
                fault(("gap " + std::to_string(from) + ".." + std::to_string(to)).c_str(),
                      "is not zero");
                return;
            }
        }
    }

  private:
    void padding(const char* field, const unsigned char* bytes) {
        // Byte 12 belongs to a member, so only the three bytes after it are padding.
        if ((bytes[13] | bytes[14] | bytes[15]) != 0) fault(field, "has non-zero padding");
    }

    void fault(const char* field, const char* what) {
        mFaults->push_back(std::string(mOp) + ": " + field + " " + what);
        mFaulty = true;
    }

    std::vector<std::string>* mFaults;
    const char* mOp;
    bool mFaulty = false;
};

bool readRequest(std::vector<std::string>* faults, const char* op,
                 const hal::V1_0::YurnFileAgentRequest& request) {
    WireReader reader(faults, op);
    // The offsets follow the record's memory layout and must change with its fields.
    reader.gap(request, 28, 32);
    reader.string("text1", request.text1);
    reader.string("text2", request.text2);
    reader.string("text3", request.text3);
    reader.string("text4", request.text4);
    return reader.faulty();
}

}  // namespace

// Needs mLock held by the caller and must not take it again, as std::mutex is not recursive. A
// call that fails in transport is counted like any other, so waitForCalls() also sees failed
// calls.
Return<int32_t> FakeKivsyshal::answer(ServiceOp op, bool wireFault) {
    const int index = static_cast<int>(op);
    ++mCallCounts[index];
    mCalled.notify_all();
    if (mFailTransport[index] || wireFault) {
        return Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED);
    }
    return mAnswers[index];
}

Return<int32_t> FakeKivsyshal::kivfagent_upload_request_sys_hal(
        const hal::V1_0::YurnFileAgentUpload& upload) {
    std::lock_guard<std::mutex> guard(mLock);
    WireReader reader(&mWireFaults, "upload");
    reader.gap(upload, 22, 24);
    reader.gap(upload, 60, 64);
    reader.string("text1", upload.text1);
    reader.vector("data", upload.data);
    // Stored even when faulty, and only after the checks, which have to see the received bytes and
    // not those of a copy.
    mUploadCalls.push_back(upload);
    return answer(ServiceOp::kUpload, reader.faulty());
}

Return<int32_t> FakeKivsyshal::kivfagent_initialize_sys_hal(
        const hal::V1_0::YurnFileAgentInit& init,
        const sp<hal::V1_2::IKivsyshalCallback>& callback) {
    std::lock_guard<std::mutex> guard(mLock);
    WireReader reader(&mWireFaults, "initialize");
    reader.gap(init, 4, 8);
    reader.string("initText", init.initText);
    // Holding the sp keeps the client's callback object alive for as long as this entry exists.
    mInitCalls.push_back({init.initValue, std::string(init.initText), callback});
    return answer(ServiceOp::kInitialize, reader.faulty());
}

Return<int32_t> FakeKivsyshal::kivfagent_start_download_sys_hal(
        const hal::V1_0::YurnFileAgentRequest& request) {
    std::lock_guard<std::mutex> guard(mLock);
    const bool faulty = readRequest(&mWireFaults, "start", request);
    mStartCalls.push_back(request);
    return answer(ServiceOp::kStart, faulty);
}

Return<int32_t> FakeKivsyshal::yurnfagent_cancel_download_sys_hal(
        const hal::V1_0::YurnFileAgentRequest& request) {
    std::lock_guard<std::mutex> guard(mLock);
    const bool faulty = readRequest(&mWireFaults, "cancel", request);
    mCancelCalls.push_back(request);
    return answer(ServiceOp::kCancel, faulty);
}

void FakeKivsyshal::setAnswer(ServiceOp op, int32_t value) {
    std::lock_guard<std::mutex> guard(mLock);
    mAnswers[static_cast<int>(op)] = value;
    // A new answer also ends an earlier failTransport(); failTransport(op, false) brings the
    // previous answer back.
    mFailTransport[static_cast<int>(op)] = false;
}

void FakeKivsyshal::failTransport(ServiceOp op, bool fail) {
    std::lock_guard<std::mutex> guard(mLock);
    mFailTransport[static_cast<int>(op)] = fail;
}

size_t FakeKivsyshal::callCount(ServiceOp op) const {
    std::lock_guard<std::mutex> guard(mLock);
    return mCallCounts[static_cast<int>(op)];
}

std::vector<InitCall> FakeKivsyshal::initCalls() const {
    std::lock_guard<std::mutex> guard(mLock);
    // Returns a copy, so the caller can read it while further calls arrive.
    return mInitCalls;
}

std::vector<hal::V1_0::YurnFileAgentRequest> FakeKivsyshal::startCalls() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mStartCalls;
}

std::vector<hal::V1_0::YurnFileAgentRequest> FakeKivsyshal::cancelCalls() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mCancelCalls;
}

std::vector<hal::V1_0::YurnFileAgentUpload> FakeKivsyshal::uploadCalls() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mUploadCalls;
}

bool FakeKivsyshal::waitForCalls(ServiceOp op, size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(mLock);
    // The count runs from the creation of the fake: after two starts, waiting for one more means n
    // = 3.
    return mCalled.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return mCallCounts[static_cast<int>(op)] >= n; });
}

std::vector<std::string> FakeKivsyshal::wireFaults() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mWireFaults;
}

sp<hal::V1_2::IKivsyshalCallback> FakeKivsyshal::latestCallback() const {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto it = mInitCalls.rbegin(); it != mInitCalls.rend(); ++it) {
        // Later initialize calls without a callback are skipped. The returned strong reference
        // lets the test call back after mLock is released.
        if (it->callback != nullptr) return it->callback;
    }
    return nullptr;
}

namespace {

// The fields that both result versions share.
template <typename Results>
Results makeCommon(int32_t errorCode, uint32_t transactionId, const std::string& text1,
                   const std::string& text2, const std::vector<uint8_t>& data) {
    // Value-initialised, so a number that is not set below, such as number1, starts at zero.
    Results results{};
    results.errorCode = errorCode;
    results.transactionId = transactionId;
    results.text1 = text1;
    results.text2 = text2;
    results.data = data;
    // Taken from data, so the reported length agrees with the bytes.
    results.dataLen = data.size();
    return results;
}

}  // namespace

hal::V1_0::YurnFileAgentResults makeResults(int32_t errorCode, uint32_t transactionId,
                                            const std::string& text1, const std::string& text2,
                                            const std::vector<uint8_t>& data, uint64_t number1) {
    auto results = makeCommon<hal::V1_0::YurnFileAgentResults>(errorCode, transactionId, text1,
                                                               text2, data);
    results.number1 = number1;
    return results;
}

hal::V1_1::YurnFileAgentResults_V1_1 makeResultsV1_1(int32_t errorCode, uint32_t transactionId,
                                                     const std::string& text1,
                                                     const std::string& text2,
                                                     const std::vector<uint8_t>& data,
                                                     const std::string& httpResp) {
    auto results = makeCommon<hal::V1_1::YurnFileAgentResults_V1_1>(errorCode, transactionId, text1,
                                                                    text2, data);
    results.httpResp = httpResp;
    return results;
}

}  // namespace kivtest
