#pragma once

// Host only: resetting the system properties between tests.

namespace android {
namespace host {

// Makes every property unset. Safe to call while other threads read or write properties.
void clearAllProperties();

}  // namespace host
}  // namespace android
