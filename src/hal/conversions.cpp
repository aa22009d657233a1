#include "hal/conversions.h"

#include <cstring>

using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentUpload;

namespace kivfagent {

namespace {

// A null text leaves the field empty; so does "", which the service cannot tell apart.
void copyText(::android::hardware::hidl_string& field, const char* text) {
    if (text != nullptr) {
        field = text;  // the string keeps a copy of its own
    }
}

// Clears the bytes between the end of member `before` and the start of member `after`, or the
// end of the record when `after` is null: an alignment gap. The members themselves keep what
// their constructors made of them (an empty text points at the platform's static empty string,
// never at null), so the record is cleared gap by gap, never whole: a string whose bytes were
// zeroed after construction has a null buffer and makes the whole transaction fail. Each record
// is then returned without a copy, which would not carry the gaps.
template <typename Record, typename Member>
void clearGapAfter(Record& record, Member& before, const void* after = nullptr) {
    unsigned char* const from = reinterpret_cast<unsigned char*>(&before) + sizeof(before);
    const unsigned char* const to =
            after != nullptr ? static_cast<const unsigned char*>(after)
                             : reinterpret_cast<unsigned char*>(&record) + sizeof(record);
    memset(from, 0, static_cast<size_t>(to - from));
}

// Inlined into both conversions that use it: a start pays no call for the choice of text3.
__attribute__((always_inline)) inline YurnFileAgentRequest convertRequest(
        const kivfagent_transfer_params& params, bool withText3) {
    YurnFileAgentRequest request;
    clearGapAfter(request, request.transactionId, &request.text1);
    static_assert(sizeof(request.head) == sizeof(params.head), "head is one 16-byte block");
    memcpy(request.head.data(), params.head, sizeof(params.head));
    request.number1 = params.number1;
    request.number2 = params.number2;
    request.transactionId = params.transactionId;
    copyText(request.text1, params.text1);
    copyText(request.text2, params.text2);
    if (withText3) {
        copyText(request.text3, params.text3);
    }
    copyText(request.text4, params.text4);
    return request;
}

}  // namespace

YurnFileAgentInit convert_init_params(const kivfagent_init_params& params) {
    YurnFileAgentInit init;
    clearGapAfter(init, init.initValue, &init.initText);
    init.initValue = params.init_value;
    copyText(init.initText, params.init_text);
    return init;
}

YurnFileAgentRequest convert_transfer_params(const kivfagent_transfer_params& params) {
    return convertRequest(params, /*withText3=*/true);
}

YurnFileAgentRequest convert_cancel_params(const kivfagent_transfer_params& params) {
    return convertRequest(params, /*withText3=*/false);
}

std::optional<YurnFileAgentUpload> convert_upload_params(const kivfagent_upload_params& params) {
    // Every path returns this one object, so that clang too builds it in the caller's storage:
    // with a second returned object it moves the record out, and a move does not carry the gaps.
    std::optional<YurnFileAgentUpload> upload;
    if (params.data != nullptr && params.data_len < 0) {
        return upload;
    }
    upload.emplace();
    clearGapAfter(*upload, upload->number2, &upload->text1);
    clearGapAfter(*upload, upload->dataLen);
    static_assert(sizeof(upload->head) == sizeof(params.head), "head is one 16-byte block");
    memcpy(upload->head.data(), params.head, sizeof(params.head));
    upload->number1 = params.number1;
    upload->number2 = params.number2;
    upload->dataLen = params.data_len;
    copyText(upload->text1, params.text1);
    if (params.data != nullptr && params.data_len > 0) {
        upload->data.resize(static_cast<size_t>(params.data_len));
        memcpy(upload->data.data(), params.data, static_cast<size_t>(params.data_len));
    }
    return upload;
}

}  // namespace kivfagent
