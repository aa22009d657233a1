#pragma once

// Names the tests of a suite parameterized by instance names:
//
//   INSTANTIATE_TEST_SUITE_P(PerInstance, MyTest,
//                            testing::ValuesIn(getAllHalInstanceNames(IFoo::descriptor)),
//                            android::hardware::PrintInstanceNameToString);
//
// gtest allows only letters, digits and '_' in a test's name, so every other character of the
// instance name becomes '_'.

#include <gtest/gtest.h>

#include <string>

namespace android {
namespace hardware {

inline std::string PrintInstanceNameToString(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name) {
        const bool letterOrDigit =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit) c = '_';
    }
    return name;
}

}  // namespace hardware
}  // namespace android
