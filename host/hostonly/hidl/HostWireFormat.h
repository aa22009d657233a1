#pragma once

// Host only: the layout of one message between two processes of the host runtime. A message is
// a WireHeader followed by its payload (how arguments are laid out in a payload:
// <hidl/HostTransport.h>). A message longer than kRecordBytes travels as several
// SOCK_SEQPACKET records, sent back to back: the first starts with the header, every later one
// carries only payload bytes. The encoder and decoder of payloads are in Wire.cpp.

#include <stddef.h>
#include <stdint.h>

namespace android {
namespace hardware {
namespace host {

// The device's limit of one transaction; a larger call fails with FAILED_TRANSACTION.
constexpr size_t kMaxTransactionBytes = 1024 * 1024;
// The largest socket record; longer messages are split into records of this size.
constexpr size_t kRecordBytes = 64 * 1024;

struct WireHeader {
    uint32_t callId;       // chosen by the caller, echoed by the reply
    uint32_t handle;       // call: target object, 0 for the served service; release: the handle
    int32_t code;          // call: method; reply: status_t of the call
    uint32_t flags;        // kWire* below
    uint32_t payloadSize;  // bytes after the header, in this record and the ones that follow
    uint32_t reserved;     // zero; a message with anything else breaks the framing
};
static_assert(sizeof(WireHeader) == 24, "WireHeader is 24 bytes on the wire");

enum : uint32_t {
    kWireCall = 0,
    kWireReply = 1,
    // The receiver's proxy of `handle` is gone; the payload is the uint32 count of the
    // references to it that the proxy had received.
    kWireRelease = 2,
    // First message of a service to a new client: the payload is its most derived descriptor.
    kWireHello = 3,
    // A call that has no reply: the sender does not wait (HIDL's oneway methods).
    kWireOneway = 4,
    // The receiver served a one-way call (in order): the payload is the uint32 payload size of
    // that call, so that the sender may send that much more.
    kWireOnewayDone = 5,
};

// Method codes every interface answers.
constexpr int32_t kPingCode = 0x0f504e47;

// The kind of message with the largest flags value; a larger one is a framing error.
constexpr uint32_t kWireLastKind = kWireOnewayDone;

}  // namespace host
}  // namespace hardware
}  // namespace android
