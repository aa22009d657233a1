// setprop, as on a device: sets one property, failing with a message and status 1 when the name
// or value is refused. On the host it also loads a file of name=value lines (-f FILE), as a
// device loads its build properties at boot.

#include <cutils/HostProperties.h>
#include <sys/system_properties.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void usage(FILE* out) {
    fputs("usage: setprop NAME VALUE\n"
          "       setprop -f FILE\n"
          "\n"
          "Sets property NAME to VALUE (an empty VALUE clears it), or every name=value line of\n"
          "FILE ('#' comments and blank lines allowed). Exit status 0 when everything was set.\n",
          out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "-f") == 0) {
        std::string error;
        if (!android::host::loadPropertyFile(argv[2], &error)) {
            fprintf(stderr, "setprop: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc != 3) {
        usage(stderr);
        return 1;
    }
    if (__system_property_set(argv[1], argv[2]) != 0) {
        fprintf(stderr, "setprop: failed to set property '%s' to '%s'\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
