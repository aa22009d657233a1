#pragma once

// A program run to its end as a tester runs a tool, and the whole of a file, for tests that
// check what a tool printed or left behind.

#include <string>
#include <vector>

namespace kivtest {

struct ToolRun {
    int status;  // as waitpid gives it; -1 when the program outlived the bound and was killed
    std::string out;
    std::string err;

    // The exit status of a normal exit; -1 when a signal ended the program.
    int exitCode() const;
};

// Runs `argv` (argv[0] the program's path, no shell) to its end, with the host runtime folder
// `runtimeDir` when not empty, else this process's own. Kills it after the bound of
// ChildProcess::wait.
ToolRun runTool(const std::vector<std::string>& argv, const std::string& runtimeDir = "");

// The whole content of `path`; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace kivtest
