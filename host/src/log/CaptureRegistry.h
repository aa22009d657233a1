#pragma once

// Delivery of logged messages to the live LogCapture instances. Delivery takes no lock and
// allocates nothing, so a message logged by a signal handler that interrupted a thread in the
// middle of a delivery is delivered too, and neither waits for the other.

#include <stddef.h>

namespace android {
namespace host {
namespace details {

// Whether any LogCapture lives; lets the logger skip building the full message otherwise.
__attribute__((visibility("hidden"))) bool capturesActive();

// Hands the message to every live LogCapture. `tag` and `message` are not null; `message` has
// `length` characters.
__attribute__((visibility("hidden"))) void deliverToCaptures(int prio, const char* tag,
                                                             const char* message, size_t length);

}  // namespace details
}  // namespace host
}  // namespace android
