#include "RootDirectory.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace vendor {
namespace ruv {
namespace hardware {
namespace kivsyshal {
namespace V1_2 {
namespace implementation {

namespace {

constexpr char kFileScheme[] = "file://";
constexpr size_t kFileSchemeLength = sizeof(kFileScheme) - 1;

PathCheck refuse(int32_t code, std::string message) { return PathCheck{code, std::move(message)}; }

std::string withoutTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// Explains a failed openat() of `name` in `dir`.
PathCheck failedOpen(int error, int dir, const std::string& name) {
    switch (error) {
        case ENOENT:
            return refuse(KIVSYSHAL_REF_NOT_FOUND, "no such file or directory: " + name);
        case ELOOP:
            return refuse(KIVSYSHAL_REF_FORBIDDEN, "symbolic link refused: " + name);
        case ENOTDIR: {
            // O_NOFOLLOW | O_DIRECTORY gives ENOTDIR for a symbolic link as for a plain file.
            struct stat st;
            if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                return refuse(KIVSYSHAL_REF_FORBIDDEN, "symbolic link refused: " + name);
            }
            return refuse(KIVSYSHAL_REF_NOT_FOUND, "not a directory: " + name);
        }
        case EEXIST:
            return refuse(KIVSYSHAL_REF_CONFLICT, "destination exists: " + name);
        case EACCES:
        case EPERM:
            return refuse(KIVSYSHAL_REF_FORBIDDEN, "permission denied: " + name);
        case ENAMETOOLONG:
            return refuse(KIVSYSHAL_REF_BAD_REQUEST, "name too long");
        default:
            return refuse(KIVSYSHAL_REF_IO_ERROR, name + ": " + strerror(error));
    }
}

}  // namespace

RootDirectory::RootDirectory(const std::string& path) {
    mFd.reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!mFd.ok()) return;

    std::string named = path;
    if (!named.empty() && named.front() != '/') {
        std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
        if (cwd != nullptr) named = std::string(cwd.get()) + "/" + named;
    }
    if (named.front() == '/') mSpellings.push_back(withoutTrailingSlashes(named));

    std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
    if (resolved != nullptr) {
        std::string spelling = withoutTrailingSlashes(resolved.get());
        if (std::find(mSpellings.begin(), mSpellings.end(), spelling) == mSpellings.end()) {
            mSpellings.push_back(std::move(spelling));
        }
    }
}

PathCheck RootDirectory::parseRelative(const std::string& text,
                                       std::vector<std::string>* parts) const {
    parts->clear();
    if (text.empty()) return refuse(KIVSYSHAL_REF_BAD_REQUEST, "empty path");
    if (text.size() > PATH_MAX) return refuse(KIVSYSHAL_REF_BAD_REQUEST, "path too long");
    if (text.find('\0') != std::string::npos) {
        return refuse(KIVSYSHAL_REF_BAD_REQUEST, "NUL byte in path");
    }
    if (text.front() == '/') return refuse(KIVSYSHAL_REF_FORBIDDEN, "absolute path refused");

    size_t start = 0;
    for (;;) {
        const size_t end = std::min(text.find('/', start), text.size());
        std::string part = text.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            parts->clear();
            return refuse(KIVSYSHAL_REF_FORBIDDEN, "path component refused: \"" + part + "\"");
        }
        if (part.size() > NAME_MAX) {
            parts->clear();
            return refuse(KIVSYSHAL_REF_BAD_REQUEST, "name too long");
        }
        parts->push_back(std::move(part));
        if (end == text.size()) return PathCheck{};
        start = end + 1;
    }
}

PathCheck RootDirectory::parseSource(const std::string& text,
                                     std::vector<std::string>* parts) const {
    parts->clear();
    if (text.compare(0, kFileSchemeLength, kFileScheme) != 0) {
        if (text.find("://") != std::string::npos) {
            return refuse(KIVSYSHAL_REF_FORBIDDEN, "only file:// addresses are served");
        }
        return parseRelative(text, parts);
    }
    if (text.size() > PATH_MAX) return refuse(KIVSYSHAL_REF_BAD_REQUEST, "address too long");

    const size_t pathStart = text.find('/', kFileSchemeLength);
    if (pathStart == std::string::npos) return refuse(KIVSYSHAL_REF_FORBIDDEN, "no path");
    const std::string host = text.substr(kFileSchemeLength, pathStart - kFileSchemeLength);
    if (!host.empty() && host != "localhost") {
        return refuse(KIVSYSHAL_REF_FORBIDDEN, "foreign host refused");
    }
    const std::string path = text.substr(pathStart);
    for (const std::string& root : mSpellings) {
        if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
            path[root.size()] == '/') {
            return parseRelative(path.substr(root.size() + 1), parts);
        }
    }
    return refuse(KIVSYSHAL_REF_FORBIDDEN, "address outside the root refused");
}

PathCheck RootDirectory::walkToParent(const std::vector<std::string>& parts, UniqueFd* opened,
                                      int* dir) const {
    if (!mFd.ok()) return refuse(KIVSYSHAL_REF_UNAVAILABLE, "no root directory");
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int from = opened->ok() ? opened->get() : mFd.get();
        UniqueFd next(
                openat(from, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) return failedOpen(errno, from, parts[i]);
        *opened = std::move(next);
    }
    *dir = opened->ok() ? opened->get() : mFd.get();
    return PathCheck{};
}

PathCheck RootDirectory::openParent(const std::vector<std::string>& parts, UniqueFd* dir) const {
    int fd = -1;
    PathCheck check = walkToParent(parts, dir, &fd);
    if (!check.ok() || dir->ok()) return check;
    // The root itself, as a descriptor of the caller's own.
    *dir = UniqueFd(fcntl(mFd.get(), F_DUPFD_CLOEXEC, 0));
    if (!dir->ok()) return refuse(KIVSYSHAL_REF_IO_ERROR, strerror(errno));
    return PathCheck{};
}

PathCheck RootDirectory::openSource(const std::vector<std::string>& parts, UniqueFd* file) const {
    UniqueFd opened;
    int dir = -1;
    PathCheck check = walkToParent(parts, &opened, &dir);
    if (!check.ok()) return check;
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below in any case, and on the
    // regular file that is kept the flag has no effect.
    UniqueFd source(openat(dir, parts.back().c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!source.ok()) return failedOpen(errno, dir, parts.back());
    struct stat st;
    if (fstat(source.get(), &st) != 0) return refuse(KIVSYSHAL_REF_IO_ERROR, strerror(errno));
    if (!S_ISREG(st.st_mode)) {
        return refuse(KIVSYSHAL_REF_FORBIDDEN, "not a regular file: " + parts.back());
    }
    *file = std::move(source);
    return PathCheck{};
}

PathCheck RootDirectory::createDestination(const std::vector<std::string>& parts,
                                           CreatedFile* created) const {
    UniqueFd dir;
    PathCheck check = openParent(parts, &dir);
    if (!check.ok()) return check;
    UniqueFd file(openat(dir.get(), parts.back().c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
    if (!file.ok()) return failedOpen(errno, dir.get(), parts.back());
    struct stat st;
    if (fstat(file.get(), &st) != 0) {
        const int error = errno;
        unlinkat(dir.get(), parts.back().c_str(), 0);
        return refuse(KIVSYSHAL_REF_IO_ERROR, strerror(error));
    }
    created->dir = std::move(dir);
    created->name = parts.back();
    created->file = std::move(file);
    created->dev = st.st_dev;
    created->ino = st.st_ino;
    return PathCheck{};
}

void RootDirectory::removeCreated(CreatedFile* created) {
    if (!created->exists()) return;
    created->file.reset();
    struct stat st;
    if (fstatat(created->dir.get(), created->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == created->dev && st.st_ino == created->ino) {
        unlinkat(created->dir.get(), created->name.c_str(), 0);
    }
    created->dir.reset();
    created->name.clear();
}

}  // namespace implementation
}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
