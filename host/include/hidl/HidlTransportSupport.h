#pragma once

// The thread pool that serves a process's incoming calls. On the host, calls between objects
// of one process are direct, so there is no pool to size.

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <stddef.h>

namespace android {
namespace hardware {

// Does nothing on the host.
void configureRpcThreadpool(size_t maxThreads, bool callerWillJoin);

// Makes the calling thread serve incoming calls; never returns.
void joinRpcThreadpool();

}  // namespace hardware
}  // namespace android
