// The caches of the gate and the hooks take the property area's serial before they read: a
// change that completes while a cache reads (made here at each step of the read, through the
// host's read hooks, so that no timing decides it) leaves the kept serial behind, and the next
// use reads again. A cache that took the serial after the value would keep the old value for
// good.

#include <cutils/HostProperties.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_hooks/cached_property.h"
#include "test_hooks/hooks_in_force.h"

namespace {

using ::android::host::PropertyReadStep;

constexpr PropertyReadStep kSteps[] = {PropertyReadStep::kSerialTaken,
                                       PropertyReadStep::kValueCopied,
                                       PropertyReadStep::kValueRead};

class CachedPropertyOrderTest : public ::testing::Test {
  protected:
    void SetUp() override { android::host::clearAllProperties(); }
    void TearDown() override {
        android::host::onPropertyReadStep(PropertyReadStep::kNone, nullptr, nullptr, nullptr);
        android::host::clearAllProperties();
    }
};

uint32_t number(const char* value, size_t length) {
    return length >= 1 ? static_cast<uint32_t>(atoi(value)) : 0;
}

// A change made while the cache reads the value is seen by the next use.
TEST_F(CachedPropertyOrderTest, ChangeDuringAReadIsSeenByTheNextUse) {
    for (const PropertyReadStep step : kSteps) {
        SCOPED_TRACE(static_cast<int>(step));
        ASSERT_EQ(0, property_set("vendor.kiv.order", "1"));
        kivfagent::CachedProperty cached("vendor.kiv.order", number);
        EXPECT_EQ(1u, cached.get(nullptr));
        ASSERT_EQ(0, property_set("vendor.kiv.order", "2"));
        android::host::onPropertyReadStep(
                step, "vendor.kiv.order", [](void*) { property_set("vendor.kiv.order", "3"); },
                nullptr);
        const uint32_t during = cached.get(nullptr);
        EXPECT_TRUE(during == 2 || during == 3) << during;
        EXPECT_EQ(3u, cached.get(nullptr));
    }
}

// The same for the gate's kept answer: a model changed while the gate reads it, as it works its
// answer out, closes the gate at the next check.
TEST_F(CachedPropertyOrderTest, GateClosedDuringItsCheckIsClosedAtTheNext) {
    for (const PropertyReadStep step : kSteps) {
        SCOPED_TRACE(static_cast<int>(step));
        ASSERT_EQ(0, property_set("ro.product.manufacturer", "DRAVENTO"));
        ASSERT_EQ(0, property_set("ro.product.model", "board for arm64"));
        ASSERT_TRUE(check_if_makemodel_allowed());
        ASSERT_EQ(0, property_set("ro.product.model", "board for arm32"));
        android::host::onPropertyReadStep(
                step, "ro.product.model",
                [](void*) { property_set("ro.product.model", "board for x86"); }, nullptr);
        check_if_makemodel_allowed();  // either answer: the change comes during this check
        EXPECT_FALSE(check_if_makemodel_allowed());
        EXPECT_EQ("board for x86", [] {
            char value[PROPERTY_VALUE_MAX];
            property_get("ro.product.model", value, "");
            return std::string(value);
        }()) << "the hook did not run";
    }
}

}  // namespace
