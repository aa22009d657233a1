#pragma once

// The value protocol over the shared area: the area of this process, mapped at its first use;
// consistent reads of a name and its value; waiting for a change; the writer lock and setting a
// property. The platform's C interface (system_property_api.cpp) is a thin layer over these.

#include <time.h>

#include <atomic>
#include <cstdint>

#include "PropertyArea.h"

namespace android {
namespace host {
namespace details {

// The area of this process, published once (release) and never freed or replaced.
extern std::atomic<PropertyArea*> gArea __attribute__((visibility("hidden")));

// Maps the area at the first use; null when it cannot be used.
PropertyArea* mapAtFirstUse();

// The area of this process, mapped at the first use; null when it cannot be used.
inline PropertyArea* area() {
    PropertyArea* current = gArea.load(std::memory_order_acquire);
    return current != nullptr ? current : mapAtFirstUse();
}

// The area of this process if it was mapped already (a prop_info can only come from it).
inline const PropertyArea* mappedArea() { return gArea.load(std::memory_order_acquire); }

// The name of `pi` when it is a published, sound entry of the area `a`; null otherwise.
const char* checkedName(const PropertyArea* a, const prop_info* pi);

// Whether a published entry is whole: its name and its value lie inside the area.
bool sound(const PropertyArea& a, const prop_info& pi);

// The n-th sound entry of the table, or null.
const prop_info* nthEntry(const PropertyArea& a, unsigned n);

// Waits until `word` differs from `old`, at most `relative` (null: for ever); the word's value
// then goes to *now (may be null).
bool waitForChange(const std::atomic<uint32_t>& word, uint32_t old, uint32_t* now,
                   const timespec* relative);

// Sets a property under the writer lock: 0, or -1 with an error line.
int setProperty(const char* name, const char* value);

// Sets every property in the area to "" under the writer lock. False when the area is unusable.
bool clearArea();

}  // namespace details
}  // namespace host
}  // namespace android
