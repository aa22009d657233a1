#pragma once

// Host only: the folder that holds everything the host layer shares between processes (the
// sockets of services, the property area). On a device these live in the system's own places.
//
// The folder is $KIV_HOST_RUNTIME_DIR when that is set and not empty, else
// $XDG_RUNTIME_DIR/kiv-host, else /tmp/kiv-host-<uid>. It must be a directory of its own (not a
// symbolic link), owned by the effective user and closed to group and others (no mode bit in
// 077); a missing leaf is created with mode 0700, its parent must exist. A folder that fails any
// of these checks is refused, never used, never repaired. Thread-safe; reads the environment on
// every call, so a test may point each child process at a folder of its own.

#include <string>

namespace android {
namespace host {

// The folder's path as the environment names it, without looking at the file system.
std::string runtimeDirPath();

// Makes sure the folder exists and may be used. Returns true with its path in *path, or false
// with a message naming the folder and the reason in *error (for example "runtime folder
// /tmp/x: owned by uid 1000, not by uid 0").
bool openRuntimeDir(std::string* path, std::string* error);

}  // namespace host
}  // namespace android
