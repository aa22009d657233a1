/*
 * Picks a runtime folder for the effective user, creates it if needed and accepts it only as a
 * real directory which that user owns and which is closed to everyone else.
 */
#include <errno.h>
#include <host/RuntimeDir.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace android {
namespace host {

namespace {

// An empty variable counts as unset, so the next choice applies.
const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Returns false so that a failed check can report and return in one statement.
bool refuse(const std::string& dir, const std::string& reason, std::string* error) {
    if (error != nullptr) *error = "runtime folder " + dir + ": " + reason;
    return false;
}

}  // namespace

// The uid in the last choice keeps users who share /tmp apart.
std::string runtimeDirPath() {
    if (const char* dir = nonEmptyEnv("KIV_HOST_RUNTIME_DIR")) return dir;
    if (const char* xdg = nonEmptyEnv("XDG_RUNTIME_DIR")) return std::string(xdg) + "/kiv-host";
    return "/tmp/kiv-host-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

bool openRuntimeDir(std::string* path, std::string* error) {
    const std::string dir = runtimeDirPath();
    // An existing entry is no failure here; the checks below decide whether it will do. A missing
    // parent is not created and fails with ENOENT.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return refuse(dir, std::string("cannot create: ") + strerror(errno), error);
    }
    // lstat, so that a symbolic link planted in the folder's place is refused, not followed.
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        return refuse(dir, std::string("cannot examine: ") + strerror(errno), error);
    }
    if (S_ISLNK(st.st_mode)) return refuse(dir, "is a symbolic link", error);
    if (!S_ISDIR(st.st_mode)) return refuse(dir, "is not a directory", error);
    const uid_t self = geteuid();
    if (st.st_uid != self) {
        return refuse(dir,
                      "owned by uid " + std::to_string(static_cast<unsigned long>(st.st_uid)) +
                              ", not by uid " + std::to_string(static_cast<unsigned long>(self)),
                      error);
    }
    // Tests the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return refuse(dir, std::string("mode ") + mode + " lets others in; it must be 0700", error);
    }
    if (path != nullptr) *path = dir;
    return true;
}

}  // namespace host
}  // namespace android
