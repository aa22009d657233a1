#pragma once

// The thread pool that serves a process's incoming calls from other processes. Calls between
// objects of one process are direct and use no thread of the pool.

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <stddef.h>

namespace android {
namespace hardware {

// Sets how many incoming calls the process serves at once. Once it is called, services that the
// process registers are served to other processes too.
void configureRpcThreadpool(size_t maxThreads, bool callerWillJoin);

// Makes the calling thread serve incoming calls; never returns.
void joinRpcThreadpool();

}  // namespace hardware
}  // namespace android
