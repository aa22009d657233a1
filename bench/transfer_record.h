#pragma once

// The transfer record every benchmark sends: texts of the lengths a real client sends, so that
// the conversions copy what they would copy on a device.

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

}  // namespace kivbench
