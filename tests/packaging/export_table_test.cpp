// The shared object's dynamic symbol table holds exactly the library's exports: the ten C
// functions, three data objects and nine C++ test functions, and nothing else of its own; and
// the object carries its soname.

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// The output of a command, or a test failure.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(0, pclose(pipe)) << command;
    return output;
}

std::string demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, decltype(&free)> plain(
            abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &free);
    return status == 0 && plain != nullptr ? std::string(plain.get()) : name;
}

// Symbols that the toolchain or a sanitizer runtime puts into a shared object on its own.
bool addedByToolchain(const std::string& name) {
    static const char* const kPrefixes[] = {"__asan", "__ubsan", "__tsan", "__sanitizer", "__lsan"};
    for (const char* prefix : kPrefixes) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return name == "_init" || name == "_fini";
}

// "function <name>", "object <name>" (or "<nm type> <name>") for each defined dynamic symbol, names
// demangled.
std::set<std::string> exportedSymbols() {
    std::set<std::string> symbols;
    std::istringstream table(
            run(std::string(KIV_NM) + " -D --defined-only '" + KIV_LIBRARY_PATH + "'"));
    std::string row;
    while (std::getline(table, row)) {
        std::istringstream fields(row);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        name = name.substr(0, name.find('@'));  // a version suffix, if any
        if (addedByToolchain(name)) continue;
        const std::string kind = type == "T" || type == "W" || type == "i"   ? "function "
                                 : type == "D" || type == "B" || type == "V" ? "object "
                                                                             : type + " ";
        symbols.insert(kind + demangle(name));
    }
    return symbols;
}

// Exactly the library's exports, each of the right kind; no helper leaks into the table.
TEST(ExportTableTest, HoldsExactlyTheLibrarysExports) {
    const std::set<std::string> expected = {
            "function kivfagent_initialize",
            "function kivfagent_init_start_download",
            "function kivfagent_start_download",
            "function kivfagent_cancel_download",
            "function kivfagent_upload_request",
            "function yurnfagent_initialize",
            "function yurnfagent_init_start_download",
            "function yurnfagent_start_download",
            "function yurnfagent_cancel_download",
            "function yurnfagent_upload_request",
            "object gKivSysHalFileAgentLock",
            "object t_result",
            "object test_do_callback_tid",
            "function check_property_value(char const*, char const*)",
            "function is_property_contain(char const*, char const*)",
            "function check_if_makemodel_allowed()",
            "function test_get_prop_callbcak_mute()",
            "function test_get_prop_return_code()",
            "function test_get_prop_callbcak_code()",
            "function test_get_prop_httpResp()",
            "function test_do_callback_func(void*)",
            "function test_check_callback_code_n_do(int)",
    };
    EXPECT_EQ(expected, exportedSymbols());
}

// The object names itself libkiv_file_agent.so, the name clients link against.
TEST(ExportTableTest, SonameIsTheLibraryName) {
    const std::string dynamic = run(std::string(KIV_READELF) + " -d '" + KIV_LIBRARY_PATH + "'");
    std::istringstream rows(dynamic);
    std::string row, soname;
    while (std::getline(rows, row)) {
        if (row.find("(SONAME)") == std::string::npos) continue;
        const size_t open = row.find('['), close = row.rfind(']');
        if (open != std::string::npos && close > open)
            soname = row.substr(open + 1, close - open - 1);
    }
    EXPECT_EQ("libkiv_file_agent.so", soname) << dynamic;
}

}  // namespace
