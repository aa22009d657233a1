// The test-hook readers take effect only behind the reference-device gate, accept exactly the
// values a tester may give, log what they accept, read their properties anew at every call, and
// the two property helpers compare exactly and by substring.

#include "test_hooks/hooks_in_force.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <log/HostLogCapture.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "log_lines.h"
#include "test_hooks/kept_texts.h"
#include "test_hooks/property_checks.h"

namespace kivtest {
namespace {

using ::android::host::LogCapture;

constexpr char kManufacturer[] = "ro.product.manufacturer";
constexpr char kModel[] = "ro.product.model";

// Sets `name` to `value`, or clears it for nullopt.
void setOptional(const char* name, const std::optional<std::string>& value) {
    setProperty(name, value.value_or(""));
}

// What test_get_prop_httpResp() gives, as a text; the copy is released here.
std::optional<std::string> readHttpResp() {
    char* copy = test_get_prop_httpResp();
    if (copy == nullptr) return std::nullopt;
    std::string text(copy);
    free(copy);
    return text;
}

// The four readers, each giving its result as a text ("<null>" for a null httpResp), so that one
// table serves them all.
struct Hook {
    const char* reader;
    const char* property;
    const char* onValue;
    const char* offReading;
    std::string (*read)();
};

const Hook kHooks[] = {
        {"test_get_prop_callbcak_mute", kMuteProperty, "1", "0",
         [] { return std::to_string(test_get_prop_callbcak_mute()); }},
        {"test_get_prop_return_code", kReturnCodeProperty, "5", "0",
         [] { return std::to_string(test_get_prop_return_code()); }},
        {"test_get_prop_callbcak_code", kCallbackCodeProperty, "9", "0",
         [] { return std::to_string(test_get_prop_callbcak_code()); }},
        {"test_get_prop_httpResp", kHttpRespProperty, "HTTP/1.1 503", "<null>",
         [] { return readHttpResp().value_or("<null>"); }},
};

class TestPropertiesTest : public AgentTest {};

struct GateCase {
    const char* name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    bool allowed;
};

// Only manufacturer "DRAVENTO" exactly, with a model containing "for arm", opens the gate.
TEST_F(TestPropertiesTest, GateNeedsExactManufacturerAndArmModel) {
    const GateCase cases[] = {
            {"reference device", "DRAVENTO", "reference board for arm64", true},
            {"for arm at the start", "DRAVENTO", "for arm v8 board", true},
            {"lower case", "dravento", "reference board for arm64", false},
            {"mixed case", "Dravento", "reference board for arm64", false},
            {"one character more", "DRAVENTOS", "reference board for arm64", false},
            {"one character fewer", "DRAVENT", "reference board for arm64", false},
            {"model without for arm", "DRAVENTO", "reference board for x86", false},
            {"model with FOR ARM", "DRAVENTO", "reference board FOR ARM64", false},
            {"no model", "DRAVENTO", std::nullopt, false},
            {"no manufacturer", std::nullopt, "reference board for arm64", false},
            // A device allows ro.* values over 91 characters; property_get then gives a fixed
            // text instead of the value, so such a model never contains "for arm".
            {"model over 91 characters", "DRAVENTO",
             "reference board for arm64 " + std::string(PROP_VALUE_MAX, 'x'), false},
            {"model of 91 characters", "DRAVENTO",
             "reference board for arm64 " + std::string(PROP_VALUE_MAX - 27, 'x'), true},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        setOptional(kManufacturer, c.manufacturer);
        setOptional(kModel, c.model);
        EXPECT_EQ(c.allowed, check_if_makemodel_allowed());
    }
}

// Off a reference device every reader reports its hook as off and logs nothing, whatever the
// hook properties hold.
TEST_F(TestPropertiesTest, ReadersAreOffAndSilentWhenGateIsClosed) {
    const GateCase devices[] = {
            {"no device properties", std::nullopt, std::nullopt, false},
            {"other manufacturer", "OTHERCO", "reference board for arm64", false},
            {"other model", "DRAVENTO", "production phone", false},
    };
    for (const Hook& hook : kHooks) setProperty(hook.property, hook.onValue);
    for (const GateCase& device : devices) {
        SCOPED_TRACE(device.name);
        setOptional(kManufacturer, device.manufacturer);
        setOptional(kModel, device.model);
        LogCapture capture;
        for (const Hook& hook : kHooks) {
            SCOPED_TRACE(hook.reader);
            EXPECT_EQ(hook.offReading, hook.read());
        }
        EXPECT_EQ(std::vector<std::string>{}, capturedLines(capture));
    }
}

struct ValueCase {
    const char* value;
    int expected;
};

// The mute hook is on only for a value that parses as 1; on, it logs the raw value and
// "callback mutted"; off, it logs nothing.
TEST_F(TestPropertiesTest, MuteAcceptsOnlyOne) {
    const ValueCase cases[] = {
            {"1", 1},
            {"01", 1},
            {" 1", 1},
            {"1abc", 1},
            {"2", 0},
            {"word", 0},
            {"-1", 0},
            {"", 0},
            {"0", 0},
            // Outside the range of int: off, where a truncating parse would give 1.
            {"4294967297", 0},
    };
    enableTestHooks();
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string("value \"") + c.value + "\"");
        setProperty(kMuteProperty, c.value);
        LogCapture capture;
        EXPECT_EQ(c.expected, test_get_prop_callbcak_mute());
        std::vector<std::string> expectedLines;
        if (c.expected != 0) {
            expectedLines = {
                    debugLine(std::string("test_get_prop_callbcak_mute: property ") +
                              kMuteProperty + ": " + c.value),
                    debugLine("test_get_prop_callbcak_mute(): callback mutted"),
            };
        }
        EXPECT_EQ(expectedLines, capturedLines(capture));
    }
}

struct CodeReader {
    const char* name;
    const char* property;
    int (*read)();
    const char* secondLine;  // followed by the number
};

// The return-code and callback-code hooks accept 1..255 as atoi reads them; on, they log the raw
// value and the number; off, they log nothing.
TEST_F(TestPropertiesTest, CodeReadersAcceptOneTo255) {
    const CodeReader readers[] = {
            {"test_get_prop_return_code", kReturnCodeProperty, test_get_prop_return_code,
             "(): api return "},
            {"test_get_prop_callbcak_code", kCallbackCodeProperty, test_get_prop_callbcak_code,
             "(): callback return "},
    };
    const ValueCase cases[] = {
            {"1", 1},
            {"255", 255},
            {"12ab", 12},
            {" +42", 42},
            {"0", 0},
            {"256", 0},
            {"-7", 0},
            {"abc", 0},
            {"", 0},
            // Outside the range of int: off, not undefined.
            {"99999999999", 0},
            {"4294967297", 0},
    };
    enableTestHooks();
    for (const CodeReader& reader : readers) {
        for (const ValueCase& c : cases) {
            SCOPED_TRACE(std::string(reader.name) + " value \"" + c.value + "\"");
            setProperty(reader.property, c.value);
            LogCapture capture;
            EXPECT_EQ(c.expected, reader.read());
            std::vector<std::string> expectedLines;
            if (c.expected != 0) {
                expectedLines = {
                        debugLine(std::string(reader.name) + ": property " + reader.property +
                                  ": " + c.value),
                        debugLine(reader.name + std::string(reader.secondLine) +
                                  std::to_string(c.expected)),
                };
            }
            EXPECT_EQ(expectedLines, capturedLines(capture));
        }
    }
}

// Every httpResp read hands out a new copy that the caller owns, logs the value once, and gives
// null (silently) once the property is cleared.
TEST_F(TestPropertiesTest, HttpRespReturnsSeparateCopiesUntilCleared) {
    const std::string longest(PROPERTY_VALUE_MAX - 1, 'r');
    enableTestHooks();
    for (const std::string& value : {std::string("HTTP/1.1 404 Not Found"), longest}) {
        SCOPED_TRACE(value);
        setProperty(kHttpRespProperty, value);
        LogCapture capture;
        char* first = test_get_prop_httpResp();
        char* second = test_get_prop_httpResp();
        ASSERT_NE(nullptr, first);
        ASSERT_NE(nullptr, second);
        EXPECT_NE(first, second);
        EXPECT_EQ(value, first);
        first[0] = '#';  // the caller's own copy: changing it leaves the other untouched
        EXPECT_EQ(value, second);
        free(first);
        free(second);
        const std::string line = debugLine(std::string("test_get_prop_httpResp: property ") +
                                           kHttpRespProperty + ": " + value);
        EXPECT_EQ((std::vector<std::string>{line, line}), capturedLines(capture));
    }

    setProperty(kHttpRespProperty, "");
    LogCapture capture;
    EXPECT_EQ(nullptr, test_get_prop_httpResp());
    EXPECT_EQ(std::vector<std::string>{}, capturedLines(capture));
}

// Nothing is cached: a change of a hook property or of the gate between two calls is seen by
// the next call.
TEST_F(TestPropertiesTest, ReadersSeeEveryChangeAtTheNextCall) {
    struct Step {
        const char* value;
        std::string reading;
    };
    const std::vector<Step> steps[] = {
            {{"1", "1"}, {"2", "0"}, {"", "0"}, {"1", "1"}},
            {{"5", "5"}, {"6", "6"}, {"", "0"}, {"5", "5"}},
            {{"9", "9"}, {"200", "200"}, {"", "0"}, {"9", "9"}},
            {{"first", "first"}, {"second", "second"}, {"", "<null>"}, {"first", "first"}},
    };
    enableTestHooks();
    for (size_t i = 0; i < std::size(kHooks); ++i) {
        const Hook& hook = kHooks[i];
        SCOPED_TRACE(hook.reader);
        for (const Step& step : steps[i]) {
            setProperty(hook.property, step.value);
            EXPECT_EQ(step.reading, hook.read()) << "after setting \"" << step.value << "\"";
        }
        setProperty(kModel, "production phone");
        EXPECT_EQ(hook.offReading, hook.read()) << "after closing the gate";
        enableTestHooks();
        EXPECT_EQ(steps[i].back().reading, hook.read()) << "after opening the gate again";
    }
}

// A word of the kept texts that runs the test's step before a chosen load or store, on the
// thread that makes it: a writer's whole keep between two loads of a reader's copy, or a reader's
// whole copy between two stores of a keep, each at a known point.
std::function<void()> gInterleaved;
int gLoadsLeft = -1;   // the step runs before load number gLoadsLeft (from 0); -1: never
int gStoresLeft = -1;  // the same for stores

void runInterleaved(int* left) {
    if (*left < 0) return;
    if ((*left)-- == 0 && gInterleaved) gInterleaved();
}

struct InterleavedWord {
    uint64_t load(std::memory_order order) const {
        runInterleaved(&gLoadsLeft);
        return mValue.load(order);
    }
    void store(uint64_t value, std::memory_order order) {
        runInterleaved(&gStoresLeft);
        mValue.store(value, order);
    }
    std::atomic<uint64_t> mValue{0};
};

using InterleavedTexts = KeptTexts<InterleavedWord>;
constexpr size_t kWordsPerText = InterleavedTexts::kWords;

// Texts of two hooks that are on, each filling its buffer with one letter.
struct TwoTexts {
    explicit TwoTexts(char letter) {
        memset(texts, 0, sizeof(texts));
        for (const int hook : {HooksInForce::kReturnCode, HooksInForce::kHttpResp}) {
            memset(texts[hook], letter, PROP_VALUE_MAX - 1);
        }
    }
    std::string of(int hook) const { return std::string(texts[hook], PROP_VALUE_MAX - 1); }
    HookTexts texts;
};

constexpr uint32_t kTwoHooksOn =
        (1u << HooksInForce::kReturnCode) | (1u << HooksInForce::kHttpResp);
constexpr uint32_t kSerial = 40;
constexpr uint32_t kAnswer = 0x0501;

struct Interleaving {
    const char* name;
    int loadsBefore;   // the writer keeps new texts before this load of the copy; -1: never
    int storesBefore;  // the copy runs before this store of a keep; -1: never
    uint32_t serial;   // the serial and answer the copy asks for
    uint32_t answer;
    bool copied;  // false: the copy is refused and its reader works the answer out itself
};

// A copy of the kept texts is taken only when no keep ran during it and none was in progress at
// its start, and only for the serial and answer they were kept with: a copy with some words from
// one keep and some from the next (a torn text quoted in a debug line) is never accepted.
TEST(KeptTextsTest, CopyIsTakenOnlyWhole) {
    const Interleaving cases[] = {
            {"no writer", -1, -1, kSerial, kAnswer, true},
            {"keep before the first word", 0, -1, kSerial, kAnswer, false},
            {"keep between two words of a text", 3, -1, kSerial, kAnswer, false},
            {"keep between the two texts", static_cast<int>(kWordsPerText), -1, kSerial, kAnswer,
             false},
            {"keep before the last word", static_cast<int>(2 * kWordsPerText - 1), -1, kSerial,
             kAnswer, false},
            {"copy of the older texts while a keep is at work", -1, 5, kSerial, kAnswer, false},
            {"copy of the newer texts while their keep is at work", -1, 5, kSerial + 1, kAnswer,
             false},
            {"other serial", -1, -1, kSerial + 1, kAnswer, false},
            {"other answer", -1, -1, kSerial, kAnswer + 1, false},
    };
    const TwoTexts older('o');
    const TwoTexts newer('n');
    for (const Interleaving& c : cases) {
        SCOPED_TRACE(c.name);
        InterleavedTexts kept;
        gLoadsLeft = gStoresLeft = -1;
        kept.keep(kSerial, kAnswer, kTwoHooksOn, older.texts);

        TwoTexts copy('-');
        bool copied = false;
        bool racedCopy = false;
        if (c.storesBefore >= 0) {
            // The reader's copy runs in the middle of a keep of the newer texts.
            gInterleaved = [&] {
                racedCopy = kept.copy(c.serial, c.answer, kTwoHooksOn, copy.texts);
            };
            gStoresLeft = c.storesBefore;
            kept.keep(kSerial + 1, kAnswer, kTwoHooksOn, newer.texts);
            copied = racedCopy;
        } else {
            // A writer keeps the newer texts, at a later serial, in the middle of the copy.
            gInterleaved = [&] { kept.keep(kSerial + 1, kAnswer, kTwoHooksOn, newer.texts); };
            gLoadsLeft = c.loadsBefore;
            copied = kept.copy(c.serial, c.answer, kTwoHooksOn, copy.texts);
        }
        gLoadsLeft = gStoresLeft = -1;
        gInterleaved = nullptr;

        EXPECT_EQ(c.copied, copied);
        if (copied) {
            EXPECT_EQ(older.of(HooksInForce::kReturnCode), copy.of(HooksInForce::kReturnCode));
            EXPECT_EQ(older.of(HooksInForce::kHttpResp), copy.of(HooksInForce::kHttpResp));
        }
    }
}

struct HelperCase {
    std::optional<std::string> value;  // nullopt: the property is not set
    const char* argument;
    bool expected;
};

// check_property_value matches the whole value exactly and case-sensitively; an unset property
// never matches, not even the empty text.
TEST_F(TestPropertiesTest, CheckPropertyValueNeedsExactMatch) {
    constexpr char kName[] = "persist.vendor.kiv.test.mode";
    const HelperCase cases[] = {
            {"fast", "fast", true},        {"fast", "FAST", false}, {"fast", "fas", false},
            {"fast", "faster", false},     {"fast", "", false},     {std::nullopt, "", false},
            {std::nullopt, "fast", false},
    };
    for (const HelperCase& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>") + " vs \"" + c.argument + "\"");
        setOptional(kName, c.value);
        EXPECT_EQ(c.expected, check_property_value(kName, c.argument));
    }
}

// is_property_contain looks for a case-sensitive substring; the empty text is in every set
// value and in no unset one.
TEST_F(TestPropertiesTest, IsPropertyContainFindsSubstring) {
    constexpr char kName[] = "persist.vendor.kiv.test.mode";
    const HelperCase cases[] = {
            {"reference board for arm64", "for arm", true},
            {"reference board for arm64", "reference board for arm64", true},
            {"reference board for arm64", "FOR ARM", false},
            {"arm", "arm64", false},
            {"x", "", true},
            {std::nullopt, "", false},
            {std::nullopt, "arm", false},
    };
    for (const HelperCase& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>") + " vs \"" + c.argument + "\"");
        setOptional(kName, c.value);
        EXPECT_EQ(c.expected, is_property_contain(kName, c.argument));
    }
}

}  // namespace
}  // namespace kivtest
