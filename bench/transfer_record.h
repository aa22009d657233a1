#pragma once

// The transfer record every benchmark sends, with texts of the lengths a real client sends so
// that the conversions copy what they would copy on a device, and the request built from it by
// hand.

#include <vendor/ruv/hardware/kivsyshal/1.0/types.h>

#include <cstring>

#include "kiv_file_agent.h"

namespace kivbench {

inline constexpr char kText1[] = "https://downloads.example.com/firmware/head-unit-2024.11.bin";
inline constexpr char kText2[] = "/data/vendor/kivfagent/downloads/head-unit-2024.11.bin";
inline constexpr char kText3[] = "application/octet-stream";
inline constexpr char kText4[] = "sha256:9f86d081884c7d659a2feaa0c55ad015";

inline kivfagent_transfer_params makeTransfer() {
    kivfagent_transfer_params params;
    memset(&params, 0, sizeof(params));
    for (size_t i = 0; i < sizeof(params.head); ++i) params.head[i] = static_cast<uint8_t>(i);
    params.number1 = 1.5;
    params.text1 = kText1;
    params.text2 = kText2;
    params.text3 = kText3;
    params.transactionId = 4242;
    params.text4 = kText4;
    params.number2 = 2.5;
    return params;
}

// The request a client builds by hand from `params`, as the library's conversion does: the
// baseline the library's own cost is measured against.
inline ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest makeRequest(
        const kivfagent_transfer_params& params) {
    ::vendor::ruv::hardware::kivsyshal::V1_0::YurnFileAgentRequest request{};
    memcpy(request.head.data(), params.head, sizeof(params.head));
    request.number1 = params.number1;
    request.transactionId = params.transactionId;
    request.text1 = params.text1;
    request.text2 = params.text2;
    request.text3 = params.text3;
    request.text4 = params.text4;
    request.number2 = params.number2;
    return request;
}

}  // namespace kivbench
