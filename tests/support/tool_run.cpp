#include "tool_run.h"

#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "child_process.h"

namespace kivtest {

int ToolRun::exitCode() const {
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ToolRun runTool(const std::vector<std::string>& argv, const std::string& runtimeDir) {
    std::vector<std::string> environment;
    if (!runtimeDir.empty()) environment.push_back("KIV_HOST_RUNTIME_DIR=" + runtimeDir);
    ChildProcess tool(argv, environment);
    const int status = tool.wait();
    return ToolRun{status, tool.out(), tool.err()};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace kivtest
