#pragma once

// The daemon kivsyshald in a process of its own over a scratch root, for tests that run it
// against clients in further processes. The runtime folder of the test program is shared with
// them through the environment.

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"

namespace kivtest {

// A root for the daemon: src.txt (100 bytes, one chunk), big.bin (4 MiB, many chunks), out/.
class DaemonRoot {
  public:
    DaemonRoot();
    ~DaemonRoot();
    DaemonRoot(const DaemonRoot&) = delete;
    DaemonRoot& operator=(const DaemonRoot&) = delete;

    const std::string& path() const { return mPath; }
    // The names in out/.
    std::set<std::string> outNames() const;
    bool exists(const std::string& relative) const;
    // The daemon's partial files in out/ (a download under way), and a wait, bounded only
    // against a hang, until there are at least `count` of them.
    size_t partialsInOut() const;
    bool waitForPartials(size_t count, std::chrono::seconds bound = std::chrono::seconds(60)) const;

  private:
    std::string mPath;
};

// The prefix of the names under which the daemon writes a transfer until it is complete.
constexpr const char* kPartialPrefix = ".kivsyshal-partial.";

// A chunk delay far longer than any test: a transfer of more than one chunk stays under way
// until it is cancelled or stopped.
constexpr const char* kHeldChunkDelay = "3600000";

// Starts kivsyshald over `root` with `extra` options and waits for its ready line.
std::unique_ptr<ChildProcess> startDaemon(const std::string& root,
                                          const std::vector<std::string>& extra = {});
// The sockets that a daemon serving instance "kivsyshal" makes, one per interface version.
std::vector<std::string> daemonSockets();
// Whether a sanitizer wrote a report into `text`.
bool hasSanitizerReport(const std::string& text);

}  // namespace kivtest
