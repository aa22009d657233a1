#pragma once

// The layout of a message between two processes (host only): a WireHeader, then the payload
// (see <hidl/HostTransport.h> for how arguments are laid out in it). A message longer than
// kRecordBytes travels as several socket records, sent back to back.

#include <hidl/HostTransport.h>

namespace android {
namespace hardware {
namespace host {
namespace details {

// The header's flags value of the largest message kind.
constexpr uint32_t kWireLastKind = kWireHello;

// The most bytes of one message: its header and the largest payload.
constexpr size_t kMaxMessageBytes = sizeof(WireHeader) + kMaxTransactionBytes;

}  // namespace details
}  // namespace host
}  // namespace hardware
}  // namespace android
