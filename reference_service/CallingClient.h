#pragma once

// Who the call that this thread serves comes from, as the service keys its clients.

#include <stdint.h>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_2 {
namespace implementation {

// The client of the call this thread serves. On the host: the caller's connection, which only
// the process that made it can use, so that a process that reuses a dead client's pid while
// that client's socket is still held open (by a child, or passed on) is a client of its own;
// this process's own key, apart from every connection's, for a call made inside it. On a
// device: the calling pid, whose process binder reports dead before the pid can be reused.
uint64_t callingClient();

}  // namespace implementation
}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
