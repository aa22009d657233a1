#pragma once

// The service's root directory and the client paths below it. A client's text is outside
// input: it is first checked by its spelling, then opened one component at a time from a
// descriptor of the root with O_NOFOLLOW, so that no name can lead out of the root.

#include <kivsyshal_reference/reference_service.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_2 {
namespace implementation {

// The verdict on a path: KIVSYSHAL_REF_OK, or a KIVSYSHAL_REF_* code and why.
struct PathCheck {
    int32_t code = KIVSYSHAL_REF_OK;
    std::string message;

    bool ok() const { return code == KIVSYSHAL_REF_OK; }
};

// A destination that the service created, with the directory holding it.
struct CreatedFile {
    UniqueFd dir;
    std::string name;
    UniqueFd file;
    dev_t dev = 0;
    ino_t ino = 0;

    bool exists() const { return dir.ok(); }
};

class RootDirectory {
  public:
    // Opens `path`, which may itself be reached through symbolic links; see isOpen().
    explicit RootDirectory(const std::string& path);

    bool isOpen() const { return mFd.ok(); }

    // Splits a path relative to the root into its components. Refuses an empty text or one
    // longer than PATH_MAX, a NUL byte or a component longer than NAME_MAX (BAD_REQUEST), an
    // absolute path and empty, "." and ".." components (FORBIDDEN).
    PathCheck parseRelative(const std::string& text, std::vector<std::string>* parts) const;
    // As parseRelative(), and also accepts a file:// address with an empty or "localhost" host
    // whose path lies below the root as it was named or as it resolves.
    PathCheck parseSource(const std::string& text, std::vector<std::string>* parts) const;

    // Opens the regular file at `parts` for reading.
    PathCheck openSource(const std::vector<std::string>& parts, UniqueFd* file) const;
    // Creates the file at `parts` for writing; an existing name of any kind is CONFLICT.
    PathCheck createDestination(const std::vector<std::string>& parts, CreatedFile* created) const;
    // Removes a file that createDestination() made, unless its name has come to refer to
    // another file meanwhile, and forgets it.
    static void removeCreated(CreatedFile* created);

  private:
    // Opens the directory holding the last of `parts`.
    PathCheck openParent(const std::vector<std::string>& parts, UniqueFd* dir) const;
    // Opens the directories of `parts` but the last; `dir` is then the descriptor of the parent:
    // `opened`, or the root's own when `parts` has one component (`opened` stays empty).
    PathCheck walkToParent(const std::vector<std::string>& parts, UniqueFd* opened, int* dir) const;

    UniqueFd mFd;
    // Absolute spellings of the root, without a trailing '/': as named and as resolved.
    std::vector<std::string> mSpellings;
};

}  // namespace implementation
}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
