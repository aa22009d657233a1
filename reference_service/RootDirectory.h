#pragma once

// The service's root directory and the client paths below it. A client's text is outside
// input: it is first checked by its spelling, then opened one component at a time from a
// descriptor of the root with O_NOFOLLOW, so that no name can lead out of the root.

#include <kivsyshal_reference/answer_codes.h>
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

// Names of this prefix are the service's partial files; no client path may use one.
constexpr char kPartialPrefix[] = ".kivsyshal-partial.";

// A destination that the service is writing: a partial file under a temporary name in the
// destination's directory, until placeCreated() gives it the destination's name.
struct CreatedFile {
    UniqueFd dir;
    // The destination's name, and the partial file's while it is not placed.
    std::string name;
    std::string partialName;
    UniqueFd file;
    dev_t dev = 0;
    ino_t ino = 0;
    bool placed = false;

    bool exists() const { return dir.ok(); }
};

class RootDirectory {
  public:
    // Opens `path`, which may itself be reached through symbolic links; see isOpen().
    explicit RootDirectory(const std::string& path);

    bool isOpen() const { return mFd.ok(); }

    // Splits a path relative to the root into its components. Refuses an empty text or one
    // longer than PATH_MAX, a NUL byte or a component longer than NAME_MAX (BAD_REQUEST), an
    // absolute path, empty, "." and ".." components and names of kPartialPrefix (FORBIDDEN).
    PathCheck parseRelative(const std::string& text, std::vector<std::string>* parts) const;
    // As parseRelative(), and also accepts a file:// address with an empty or "localhost" host
    // whose path lies below the root as it was named or as it resolves.
    PathCheck parseSource(const std::string& text, std::vector<std::string>* parts) const;

    // Opens the regular file at `parts` for reading.
    PathCheck openSource(const std::vector<std::string>& parts, UniqueFd* file) const;
    // Creates a partial file for the destination at `parts`; an existing destination of any
    // kind is CONFLICT.
    PathCheck createDestination(const std::vector<std::string>& parts, CreatedFile* created) const;
    // Flushes the written file to the disk (fsync) and closes it.
    static PathCheck finishWriting(CreatedFile* created);
    // Renames the finished partial file to the destination's name, unless a file of that name
    // has appeared meanwhile (CONFLICT: it is never replaced).
    static PathCheck placeCreated(CreatedFile* created);
    // Removes the file that createDestination() made (under the name it has now), unless that
    // name has come to refer to another file meanwhile, and forgets it.
    static void removeCreated(CreatedFile* created);
    // Removes the partial files below the root that a service stopped without cleaning up
    // (killed, say) left behind; returns how many.
    size_t removeStalePartials() const;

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
