#include "temp_tree.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace kivtest {

namespace {

int removeEntry(const char* path, const struct stat* /*st*/, int /*type*/, struct FTW* /*ftw*/) {
    // An entry already gone counts as removed; a nonzero result would end the walk and leave the
    // rest behind.
    return remove(path) == 0 ? 0 : (errno == ENOENT ? 0 : -1);
}

// Filled by nftw(), which takes no context argument; used under the caller's thread only.
thread_local std::map<std::string, std::string>* tSnapshot;
// Length of the walked directory's path, cut from each entry: with "/t/root", "/t/root/a" is keyed
// "/a".
thread_local size_t tSnapshotPrefix;

int recordEntry(const char* path, const struct stat* st, int /*type*/, struct FTW* /*ftw*/) {
    std::string name = std::string(path).substr(tSnapshotPrefix);
    // The walk also reports the starting directory, whose remainder is empty.
    if (name.empty()) return 0;
    std::string description;
    if (S_ISLNK(st->st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = readlink(path, target, sizeof(target));
        // readlink() adds no terminator, so the length comes from its result; a failure gives an
        // empty target.
        description = "link:" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st->st_mode)) {
        description = "dir";
    } else if (S_ISREG(st->st_mode)) {
        std::optional<std::vector<uint8_t>> bytes = TempTree::readFile(path);
        description = "file:" + (bytes ? std::string(bytes->begin(), bytes->end()) : "?");
    } else {
        description = "other";
    }
    (*tSnapshot)[name] = description;
    return 0;
}

}  // namespace

TempTree::TempTree() {
    std::string pattern = ::testing::TempDir() + "kivsyshal_test.XXXXXX";
    // mkdtemp() overwrites the X's in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return;
    }
    mBase = buffer.data();
    mRoot = mBase + "/root";
    mOutside = mBase + "/outside";
    makeDirs(mRoot);
    makeDirs(mOutside);
}

TempTree::~TempTree() {
    // FTW_DEPTH visits contents before their directory, as remove() fails on a non-empty one. An
    // empty base means that creation failed.
    if (!mBase.empty()) nftw(mBase.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempTree::makeDirs(const std::string& path) {
    // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b" once no slash is left.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "cannot make " << prefix;
            return;
        }
        if (slash == std::string::npos) return;
    }
}

void TempTree::writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    makeDirs(path.substr(0, path.rfind('/')));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::optional<std::vector<uint8_t>> TempTree::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

bool TempTree::exists(const std::string& path) {
    struct stat st;
    // lstat() makes a dangling link count as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> TempTree::partialsIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr) return names;
    while (const dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name.rfind(".kivsyshal-partial.", 0) == 0) names.push_back(name);
    }
    closedir(stream);
    return names;
}

std::map<std::string, std::string> TempTree::snapshot(const std::string& dir) {
    std::map<std::string, std::string> entries;
    tSnapshot = &entries;
    tSnapshotPrefix = dir.size();
    nftw(dir.c_str(), recordEntry, 16, FTW_PHYS);
    tSnapshot = nullptr;
    return entries;
}

std::vector<uint8_t> patternBytes(size_t size, unsigned seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23, as the low bits of such a generator repeat quickly; seed 0 gives
        // 198 first.
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace kivtest
