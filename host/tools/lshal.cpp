// lshal: the interfaces and instances that processes serve, with the serving process, as the
// device's lshal lists those registered with its service manager. On the host: the services
// served in the runtime folder (KIV_HOST_RUNTIME_DIR).
//
//   lshal [list]
//
// One line per interface and instance, sorted: "descriptor/instance", the server's pid and its
// command. A socket left behind by a process that ended is not listed. Exit status 0; 1 when
// the runtime folder cannot be used; 2 for a wrong command line (the usage then goes to standard
// error; --help and -h print it on standard output, status 0).

#include <hidl/HostInstances.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The first word of the process's command line, "?" when it cannot be read.
std::string commandOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) return "?";
    char buffer[256] = {};
    const size_t n = fread(buffer, 1, sizeof(buffer) - 1, file);
    fclose(file);
    if (n == 0) return "?";
    return std::string(buffer);  // up to the first NUL
}

void usage(FILE* out) { fprintf(out, "usage: lshal [list]\n"); }

enum class Command { kList, kHelp, kWrong };

// Nothing or "list" lists; "--help" or "-h" asks for the usage; anything else is wrong.
Command commandOf(int argc, char** argv) {
    if (argc == 1) return Command::kList;
    if (argc != 2) return Command::kWrong;
    if (strcmp(argv[1], "list") == 0) return Command::kList;
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) return Command::kHelp;
    return Command::kWrong;
}

}  // namespace

int main(int argc, char** argv) {
    switch (commandOf(argc, argv)) {
        case Command::kList:
            break;
        case Command::kHelp:
            usage(stdout);
            return 0;
        case Command::kWrong:
            usage(stderr);
            return 2;
    }
    std::vector<::android::hardware::host::ServedInstance> instances;
    std::string error;
    if (!::android::hardware::host::listServedInstances(&instances, &error)) {
        fprintf(stderr, "lshal: %s\n", error.c_str());
        return 1;
    }
    size_t width = strlen("Interface");
    for (const auto& instance : instances) {
        width = std::max(width, instance.descriptor.size() + 1 + instance.name.size());
    }
    printf("%-*s %7s  %s\n", static_cast<int>(width), "Interface", "Server", "Server CMD");
    for (const auto& instance : instances) {
        const std::string fqName = instance.descriptor + "/" + instance.name;
        printf("%-*s %7d  %s\n", static_cast<int>(width), fqName.c_str(),
               static_cast<int>(instance.server), commandOf(instance.server).c_str());
    }
    return 0;
}
