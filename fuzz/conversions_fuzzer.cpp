// Fuzzes the four request conversions with client records built from the input: texts of any
// length (cut at their first NUL, as a C string is), null texts, any head and numbers, and
// every data/data_len pair a client may pass (data null with any data_len, or data pointing to
// at least max(data_len, 0) bytes). Each converted record must carry exactly what the client
// gave, have zero gaps, and an upload must be refused exactly when data is given with a
// negative data_len. A cancel must never touch text3, which is poisoned during the call.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "hal/conversions.h"

namespace {

using ::android::hardware::hidl_string;
using kivfagent::convert_cancel_params;
using kivfagent::convert_init_params;
using kivfagent::convert_transfer_params;
using kivfagent::convert_upload_params;
using kivfuzz::FuzzInput;
using kivfuzz::HeapText;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentUpload;

// Pattern-filled data blocks stay below this many bytes, whatever data_len asks for.
constexpr int32_t kMaxDataBlock = 1 << 16;

enum Operation : uint8_t { kInit, kTransfer, kCancel, kUpload, kOperationCount };

void* ignoreResult(void*) { return nullptr; }

bool sameText(const hidl_string& field, const std::string& expected) {
    return field.size() == expected.size() &&
           memcmp(field.c_str(), expected.data(), expected.size()) == 0 &&
           field.c_str()[field.size()] == '\0';
}

// Storage for a converted record, filled with a non-zero pattern first, so a gap that the
// conversion leaves unwritten shows.
template <typename Record>
class Dirty {
  public:
    template <typename Convert>
    explicit Dirty(Convert&& convert) {
        memset(mStorage, 0xA5, sizeof(mStorage));
        // Keeps the compiler from dropping the pattern as a store to dead memory.
        asm volatile("" : : "r"(mStorage) : "memory");
        mRecord = new (mStorage) Record(convert());
    }
    ~Dirty() { mRecord->~Record(); }
    Dirty(const Dirty&) = delete;
    Dirty& operator=(const Dirty&) = delete;

    Record& operator*() { return *mRecord; }
    Record* operator->() { return mRecord; }

    // True when the bytes [from, to) of `object`, which lies inside the storage, are all zero.
    template <typename Object>
    bool zeroGap(const Object& object, size_t from, size_t to) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&object);
        for (size_t i = from; i < to; ++i) {
            if (bytes[i] != 0) return false;
        }
        return true;
    }

  private:
    alignas(Record) unsigned char mStorage[sizeof(Record)];
    Record* mRecord;
};

void fuzzInit(FuzzInput& in) {
    kivfagent_init_params params;
    params.init_value = in.number<uint32_t>();
    const uint8_t flags = in.byte();
    const HeapText text = HeapText::read(in, flags);
    params.init_text = text.get();
    params.result_cb = (flags & 2) != 0 ? ignoreResult : nullptr;

    Dirty<YurnFileAgentInit> init([&] { return convert_init_params(params); });
    FUZZ_CHECK(init->initValue == params.init_value);
    FUZZ_CHECK(sameText(init->initText, text.expected()));
    FUZZ_CHECK(init.zeroGap(*init, offsetof(YurnFileAgentInit, initValue) + 4,
                            offsetof(YurnFileAgentInit, initText)));
}

void fuzzTransfer(FuzzInput& in, bool cancel) {
    kivfagent_transfer_params params;
    const std::string head = in.bytes(sizeof(params.head));
    memset(params.head, 0, sizeof(params.head));
    memcpy(params.head, head.data(), head.size());
    params.number1 = in.number<double>();
    params.number2 = in.number<double>();
    params.transactionId = in.number<uint32_t>();
    const uint8_t flags = in.byte();
    HeapText text1 = HeapText::read(in, flags);
    HeapText text2 = HeapText::read(in, flags >> 1);
    HeapText text3 = HeapText::read(in, flags >> 2);
    HeapText text4 = HeapText::read(in, flags >> 3);
    params.text1 = text1.get();
    params.text2 = text2.get();
    params.text3 = text3.get();
    params.text4 = text4.get();

    if (cancel) text3.poison();
    Dirty<YurnFileAgentRequest> request([&] {
        return cancel ? convert_cancel_params(params) : convert_transfer_params(params);
    });
    if (cancel) text3.unpoison();

    FUZZ_CHECK(memcmp(request->head.data(), params.head, sizeof(params.head)) == 0);
    FUZZ_CHECK(memcmp(&request->number1, &params.number1, sizeof(double)) == 0);
    FUZZ_CHECK(memcmp(&request->number2, &params.number2, sizeof(double)) == 0);
    FUZZ_CHECK(request->transactionId == params.transactionId);
    FUZZ_CHECK(sameText(request->text1, text1.expected()));
    FUZZ_CHECK(sameText(request->text2, text2.expected()));
    FUZZ_CHECK(sameText(request->text3, cancel ? std::string() : text3.expected()));
    FUZZ_CHECK(sameText(request->text4, text4.expected()));
    FUZZ_CHECK(request.zeroGap(*request, offsetof(YurnFileAgentRequest, transactionId) + 4,
                               offsetof(YurnFileAgentRequest, text1)));
}

void fuzzUpload(FuzzInput& in) {
    kivfagent_upload_params params;
    const std::string head = in.bytes(sizeof(params.head));
    memset(params.head, 0, sizeof(params.head));
    memcpy(params.head, head.data(), head.size());
    params.number1 = in.number<uint32_t>();
    params.number2 = in.number<uint16_t>();
    const HeapText text = HeapText::read(in, in.byte());
    params.text1 = text.get();

    // The bytes behind data live in a heap block of exactly `blockSize` bytes.
    std::unique_ptr<uint8_t[]> block;
    size_t blockSize = 0;
    auto makeBlock = [&](size_t size) {
        block.reset(new uint8_t[size]);
        blockSize = size;
    };
    const uint8_t mode = in.byte();
    int32_t dataLen = in.number<int32_t>();
    switch (mode % 4) {
        case 0:  // no data, any count
            break;
        case 1: {  // the input's bytes, counted exactly
            const std::string bytes = in.text();
            makeBlock(bytes.size());
            memcpy(block.get(), bytes.data(), bytes.size());
            dataLen = static_cast<int32_t>(bytes.size());
            break;
        }
        case 2: {  // any count; a pattern-filled block of that size, or a short one if negative
            if (dataLen >= 0) {
                dataLen %= kMaxDataBlock;
                makeBlock(static_cast<size_t>(dataLen));
                for (size_t i = 0; i < blockSize; ++i) block[i] = static_cast<uint8_t>(i * 131 + 7);
            } else {
                makeBlock(in.byte() % 8);
                memset(block.get(), 0x5A, blockSize);
            }
            break;
        }
        default: {  // a count below the block's size
            const std::string bytes = in.text();
            makeBlock(bytes.size());
            memcpy(block.get(), bytes.data(), bytes.size());
            const uint32_t count = static_cast<uint32_t>(dataLen);
            dataLen = static_cast<int32_t>(count % (bytes.size() + 1));
            break;
        }
    }
    params.data = block.get();
    params.data_len = dataLen;

    Dirty<std::optional<YurnFileAgentUpload>> upload([&] { return convert_upload_params(params); });
    const bool refused = params.data != nullptr && params.data_len < 0;
    FUZZ_CHECK(upload->has_value() == !refused);
    if (refused) return;

    const YurnFileAgentUpload& record = **upload;
    FUZZ_CHECK(memcmp(record.head.data(), params.head, sizeof(params.head)) == 0);
    FUZZ_CHECK(record.number1 == params.number1);
    FUZZ_CHECK(record.number2 == params.number2);
    FUZZ_CHECK(record.dataLen == params.data_len);
    FUZZ_CHECK(sameText(record.text1, text.expected()));
    const size_t expectedSize = params.data != nullptr && params.data_len > 0
                                        ? static_cast<size_t>(params.data_len)
                                        : 0;
    FUZZ_CHECK(record.data.size() == expectedSize);
    FUZZ_CHECK(expectedSize <= blockSize || params.data == nullptr);
    FUZZ_CHECK(expectedSize == 0 || memcmp(record.data.data(), params.data, expectedSize) == 0);
    FUZZ_CHECK(upload.zeroGap(record, offsetof(YurnFileAgentUpload, number2) + 2,
                              offsetof(YurnFileAgentUpload, text1)));
    FUZZ_CHECK(upload.zeroGap(record, offsetof(YurnFileAgentUpload, dataLen) + 4,
                              sizeof(YurnFileAgentUpload)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kivfuzz::quietLog();
    kivfuzz::privateRuntimeDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    switch (in.byte() % kOperationCount) {
        case kInit:
            fuzzInit(in);
            break;
        case kTransfer:
            fuzzTransfer(in, /*cancel=*/false);
            break;
        case kCancel:
            fuzzTransfer(in, /*cancel=*/true);
            break;
        default:
            fuzzUpload(in);
            break;
    }
    return 0;
}
