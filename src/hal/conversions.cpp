#include "hal/conversions.h"

#include <cstring>
#include <string>

using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentInit;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest;
using ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentUpload;

namespace {

// A null text leaves the field empty; so does "", which the service cannot tell apart.
void copyText(::android::hardware::hidl_string& field, const char* text) {
    if (text != nullptr) {
        field = std::string(text, strlen(text));
    }
}

// Value-initialisation zero-fills the whole record, gaps included, before the members are built.
template <typename Record>
Record zeroFilled() {
    return Record();
}

YurnFileAgentRequest convertRequest(const kivfagent_transfer_params& params, bool withText3) {
    YurnFileAgentRequest request = zeroFilled<YurnFileAgentRequest>();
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
    YurnFileAgentInit init = zeroFilled<YurnFileAgentInit>();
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
    if (params.data != nullptr && params.data_len < 0) {
        return std::nullopt;
    }
    std::optional<YurnFileAgentUpload> upload(std::in_place);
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
