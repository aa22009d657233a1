#pragma once

// Host only: what the package's proxies and stubs put on the wire, for the host transport
// (<hidl/HostTransport.h>) and for tests of the message decoder. On a device the package's
// generated client libraries carry their own equivalents.

#include <hidl/HostTransport.h>

#include <string>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace remote {

// Where each record keeps its strings and byte vectors.
extern const ::android::hardware::host::RecordLayout kInitLayout;
extern const ::android::hardware::host::RecordLayout kRequestLayout;
extern const ::android::hardware::host::RecordLayout kUploadLayout;
extern const ::android::hardware::host::RecordLayout kResultsLayout;
extern const ::android::hardware::host::RecordLayout kResultsV1_1Layout;

// Stub and proxy of V1_2::IKivsyshal (method codes 1 upload, 2 initialize, 3 start download,
// 4 cancel download; each answers an int32) and of V1_2::IKivsyshalCallback (1 fagentCb,
// 2 fagentCb_V1_1; each answers nothing).
extern const ::android::hardware::host::InterfaceInfo kKivsyshalInfo;
extern const ::android::hardware::host::InterfaceInfo kCallbackInfo;

// The InterfaceInfo of a descriptor that a service introduces itself with; null when the
// package has no proxy for it.
const ::android::hardware::host::InterfaceInfo* lookupInterface(const std::string& descriptor);

}  // namespace remote
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
