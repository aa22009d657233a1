// Fuzzes the property tests, the device gate and the four hook readers with property names and
// values from the input: the gate's and the hooks' own properties, and names of any content.
// Every answer is compared with what the property store holds, read back through
// property_get, and with the hooks as the library documents them.

#include <cutils/properties.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "test_hooks/hooks_in_force.h"
#include "test_hooks/property_checks.h"

namespace {

using kivfuzz::FuzzInput;
namespace model = kivfuzz::model;

const char* const kKnownNames[] = {
        kivfuzz::kManufacturerProperty, kivfuzz::kModelProperty,
        kivfuzz::kReturnCodeProperty,   kivfuzz::kMuteProperty,
        kivfuzz::kCallbackCodeProperty, kivfuzz::kHttpRespProperty,
};
constexpr size_t kKnownCount = sizeof(kKnownNames) / sizeof(kKnownNames[0]);

// One of the known names, or a name of any content (cut at its first NUL, maybe empty).
std::string pickName(FuzzInput& in) {
    const uint8_t selector = in.byte() % (kKnownCount + 2);
    return selector < kKnownCount ? std::string(kKnownNames[selector])
                                  : std::string(in.text().c_str());
}

// The property's value as the store gives it; "" when unset.
std::string storedValue(const std::string& name) {
    char value[PROPERTY_VALUE_MAX];
    memset(value, 0, sizeof(value));
    const int length = property_get(name.c_str(), value, "");
    FUZZ_CHECK(length >= 0 && length < PROPERTY_VALUE_MAX);
    FUZZ_CHECK(static_cast<size_t>(length) == strlen(value));
    return std::string(value, static_cast<size_t>(length));
}

void fuzzCheckPropertyValue(FuzzInput& in) {
    const std::string name = pickName(in);
    const std::string value = storedValue(name);
    std::string expected;
    switch (in.byte() % 4) {
        case 0:
            expected = value;
            break;
        case 1:  // one character more
            expected = value + static_cast<char>(in.byte() | 1);
            break;
        case 2:  // one fewer
            expected = value.substr(0, value.empty() ? 0 : value.size() - 1);
            break;
        default:
            expected = in.text().c_str();
            break;
    }
    const bool answer = check_property_value(name.c_str(), expected.c_str());
    FUZZ_CHECK(answer == (!value.empty() && expected == value));
}

void fuzzIsPropertyContain(FuzzInput& in) {
    const std::string name = pickName(in);
    const std::string value = storedValue(name);
    std::string text;
    switch (in.byte() % 3) {
        case 0: {  // a part of the value
            const size_t from = value.empty() ? 0 : in.byte() % value.size();
            text = value.substr(from, in.byte());
            break;
        }
        case 1:
            text = in.text().c_str();
            break;
        default:
            break;
    }
    const bool answer = is_property_contain(name.c_str(), text.c_str());
    FUZZ_CHECK(answer == (!value.empty() && value.find(text) != std::string::npos));
}

void checkReaders() {
    const bool gate = model::gateOpen(storedValue(kivfuzz::kManufacturerProperty),
                                      storedValue(kivfuzz::kModelProperty));
    FUZZ_CHECK(check_if_makemodel_allowed() == gate);
    FUZZ_CHECK(test_get_prop_return_code() ==
               model::forcedCode(gate, storedValue(kivfuzz::kReturnCodeProperty)));
    FUZZ_CHECK(test_get_prop_callbcak_code() ==
               model::forcedCode(gate, storedValue(kivfuzz::kCallbackCodeProperty)));
    FUZZ_CHECK(test_get_prop_callbcak_mute() ==
               (model::muted(gate, storedValue(kivfuzz::kMuteProperty)) ? 1 : 0));

    const std::string httpResp = storedValue(kivfuzz::kHttpRespProperty);
    char* copy = test_get_prop_httpResp();
    if (gate && !httpResp.empty()) {
        FUZZ_CHECK(copy != nullptr && httpResp == copy);
    } else {
        FUZZ_CHECK(copy == nullptr);
    }
    free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kivfuzz::quietLog();
    kivfuzz::privateRuntimeDir();
    // The store has room for a bounded number of names and never forgets one. Claiming the
    // known names first keeps them settable however many other names the inputs bring.
    for (const char* name : kKnownNames) {
        property_set(name, "x");
        property_set(name, "");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    std::vector<std::string> names;
    for (int count = in.byte() % 8; count > 0; --count) {
        names.push_back(pickName(in));
        // Cut at the first NUL, as property_set reads it; values too long are refused by the
        // store, which then keeps what it had.
        const std::string value = in.text().c_str();
        property_set(names.back().c_str(), value.c_str());
    }
    for (int count = in.byte() % 8; count > 0; --count) {
        if (in.byte() & 1) {
            fuzzIsPropertyContain(in);
        } else {
            fuzzCheckPropertyValue(in);
        }
    }
    checkReaders();
    // Nothing carries over to the next input but the names the store knows.
    for (const std::string& name : names) property_set(name.c_str(), "");
    return 0;
}
