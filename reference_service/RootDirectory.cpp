#include "RootDirectory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>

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

// A fresh name for a partial file: the prefix and 16 random hex digits.
std::string partialNameFor() {
    static thread_local std::mt19937_64 random(std::random_device{}() ^
                                               (static_cast<uint64_t>(getpid()) << 32) ^
                                               reinterpret_cast<uintptr_t>(&random));
    char suffix[17];
    snprintf(suffix, sizeof(suffix), "%016llx", static_cast<unsigned long long>(random()));
    return std::string(kPartialPrefix) + suffix;
}

// Removes the partial files in `dir` and the directories below it (not following symbolic
// links), `depth` levels below the root; returns how many.
size_t removePartialsBelow(UniqueFd dir, int depth) {
    // Each level keeps its directory open while the next is walked.
    constexpr int kMaxDepth = 256;
    DIR* stream = fdopendir(dir.get());
    if (stream == nullptr) return 0;
    const int fd = dir.get();
    (void)dir.release();
    size_t removed = 0;
    std::vector<std::string> subdirectories;
    while (const dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            subdirectories.push_back(name);
        } else if (S_ISREG(st.st_mode) &&
                   name.compare(0, sizeof(kPartialPrefix) - 1, kPartialPrefix) == 0 &&
                   unlinkat(fd, name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    if (depth < kMaxDepth) {
        for (const std::string& name : subdirectories) {
            UniqueFd below(
                    openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (below.ok()) removed += removePartialsBelow(std::move(below), depth + 1);
        }
    }
    closedir(stream);
    return removed;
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
        if (part.compare(0, sizeof(kPartialPrefix) - 1, kPartialPrefix) == 0) {
            parts->clear();
            return refuse(KIVSYSHAL_REF_FORBIDDEN, "reserved name refused: \"" + part + "\"");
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
    const std::string& name = parts.back();
    struct stat st;
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return refuse(KIVSYSHAL_REF_CONFLICT, "destination exists: " + name);
    }
    if (errno != ENOENT) return failedOpen(errno, dir.get(), name);
    UniqueFd file;
    std::string partialName;
    for (int attempt = 0; !file.ok(); ++attempt) {
        partialName = partialNameFor();
        file.reset(openat(dir.get(), partialName.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
        if (!file.ok() && (errno != EEXIST || attempt >= 16)) {
            return failedOpen(errno, dir.get(), name);
        }
    }
    if (fstat(file.get(), &st) != 0) {
        const int error = errno;
        unlinkat(dir.get(), partialName.c_str(), 0);
        return refuse(KIVSYSHAL_REF_IO_ERROR, strerror(error));
    }
    created->dir = std::move(dir);
    created->name = name;
    created->partialName = std::move(partialName);
    created->file = std::move(file);
    created->dev = st.st_dev;
    created->ino = st.st_ino;
    created->placed = false;
    return PathCheck{};
}

PathCheck RootDirectory::finishWriting(CreatedFile* created) {
    if (fsync(created->file.get()) != 0) {
        return refuse(KIVSYSHAL_REF_IO_ERROR, std::string("fsync: ") + strerror(errno));
    }
    if (!created->file.close()) {
        return refuse(KIVSYSHAL_REF_IO_ERROR, std::string("close: ") + strerror(errno));
    }
    return PathCheck{};
}

PathCheck RootDirectory::placeCreated(CreatedFile* created) {
    if (!created->exists()) return refuse(KIVSYSHAL_REF_IO_ERROR, "nothing written");
    const int dir = created->dir.get();
    const char* from = created->partialName.c_str();
    const char* to = created->name.c_str();
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return failedOpen(errno, dir, created->name);
        // A file system without RENAME_NOREPLACE: a link fails as well on an existing name.
        if (linkat(dir, from, dir, to, 0) != 0) return failedOpen(errno, dir, created->name);
        unlinkat(dir, from, 0);
    }
    created->placed = true;
    return PathCheck{};
}

void RootDirectory::removeCreated(CreatedFile* created) {
    if (!created->exists()) return;
    created->file.reset();
    const std::string& name = created->placed ? created->name : created->partialName;
    struct stat st;
    if (fstatat(created->dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == created->dev && st.st_ino == created->ino) {
        unlinkat(created->dir.get(), name.c_str(), 0);
    }
    created->dir.reset();
    created->name.clear();
    created->partialName.clear();
}

size_t RootDirectory::removeStalePartials() const {
    if (!mFd.ok()) return 0;
    UniqueFd root(fcntl(mFd.get(), F_DUPFD_CLOEXEC, 0));
    return root.ok() ? removePartialsBelow(std::move(root), 0) : 0;
}

}  // namespace implementation
}  // namespace V1_2
}  // namespace kivsyshal
}  // namespace hardware
}  // namespace ruv
}  // namespace vendor
