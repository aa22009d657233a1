// getprop, as on a device: every property as "[name]: [value]" sorted by name, or the value of one
// property (or the given default when it is unset).

#include <sys/system_properties.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

void usage(FILE* out) {
    fputs("usage: getprop [NAME [DEFAULT]]\n"
          "\n"
          "Without NAME, lists every property as [name]: [value], sorted by name.\n"
          "With NAME, prints its value, or DEFAULT (or an empty line) when it is not set.\n",
          out);
}

using Listing = std::vector<std::pair<std::string, std::string>>;

void collect(const prop_info* pi, void* cookie) {
    __system_property_read_callback(
            pi,
            [](void* listing, const char* name, const char* value, uint32_t /*serial*/) {
                static_cast<Listing*>(listing)->emplace_back(name, value);
            },
            cookie);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc > 3) {
        usage(stderr);
        return 1;
    }
    if (argc == 1) {
        Listing listing;
        if (__system_property_foreach(collect, &listing) != 0) return 1;
        std::sort(listing.begin(), listing.end());
        for (const auto& [name, value] : listing)
            printf("[%s]: [%s]\n", name.c_str(), value.c_str());
        return 0;
    }
    // Through the callback, which gives a long ro.* value whole.
    std::string value;
    if (const prop_info* pi = __system_property_find(argv[1])) {
        __system_property_read_callback(
                pi,
                [](void* out, const char* /*name*/, const char* text, uint32_t /*serial*/) {
                    *static_cast<std::string*>(out) = text;
                },
                &value);
    }
    printf("%s\n", !value.empty() ? value.c_str() : argc == 3 ? argv[2] : "");
    return 0;
}
