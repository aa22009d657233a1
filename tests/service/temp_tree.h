#pragma once

// A scratch directory for one test: the service's root, and beside it a directory that lies
// outside the root, for checking that nothing there is read or changed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivtest {

class TempTree {
  public:
    // Creates <tmp>/kivsyshal_test.XXXXXX with root/ and outside/ in it.
    TempTree();
    // Removes the whole tree without following symbolic links.
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& base() const { return mBase; }
    const std::string& root() const { return mRoot; }
    const std::string& outside() const { return mOutside; }
    // `relative` below the root.
    std::string inRoot(const std::string& relative) const { return mRoot + "/" + relative; }

    // Each directory of `path` (absolute) that is missing is made first.
    static void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
    static void makeDirs(const std::string& path);
    static std::optional<std::vector<uint8_t>> readFile(const std::string& path);
    static bool exists(const std::string& path);
    // The names in `dir` under which the service writes a transfer until it is complete.
    static std::vector<std::string> partialsIn(const std::string& dir);

    // Every entry below `dir`, not following links, with its kind and its contents or target.
    static std::map<std::string, std::string> snapshot(const std::string& dir);

  private:
    std::string mBase;
    std::string mRoot;
    std::string mOutside;
};

// `size` bytes of a pattern that differs with `seed`.
std::vector<uint8_t> patternBytes(size_t size, unsigned seed = 1);
std::vector<uint8_t> bytesOf(const std::string& text);

}  // namespace kivtest
