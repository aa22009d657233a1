#pragma once

// Delivery of logged messages to the live LogCapture instances.

namespace android {
namespace host {
namespace details {

// Whether any LogCapture lives; lets the logger skip building the full message otherwise.
__attribute__((visibility("hidden"))) bool capturesActive();

// Hands the message to every live LogCapture. `tag` and `message` are not null.
__attribute__((visibility("hidden"))) void deliverToCaptures(int prio, const char* tag,
                                                             const char* message);

}  // namespace details
}  // namespace host
}  // namespace android
