#pragma once

// The two exports of the visibility probe library.

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>

constexpr const char* kProbeDescriptor = "kiv.probe@1.0::IProbe";

// A new service object whose class the library keeps to itself.
__attribute__((visibility("default"))) android::hidl::base::V1_0::IBase* kivProbeNewService();

// A new death recipient that calls `onDied` with the cookie of each death.
__attribute__((visibility("default"))) android::hardware::hidl_death_recipient*
kivProbeNewRecipient(void (*onDied)(uint64_t cookie));
