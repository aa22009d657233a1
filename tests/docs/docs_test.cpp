// What the pages say against what a command can tell: the README's folder table against the
// tree, each page's usage table of a tool against that tool's --help, and every link between
// the pages against the files and headings it names.
//
// A usage table is a Markdown table whose first header cell is "`TOOL` option", "`TOOL` command"
// or "`TOOL` usage". Each row's first cell is one form, written as --help writes it: an option
// with its placeholders (`--threads N`), a command with its placeholders (`kivfagent cancel ID`),
// the tool with bare placeholders (`getprop [NAME [DEFAULT]]`), or an environment variable the
// tool reads (`KIVFAGENT_WAIT`). The table and --help must name the same forms with the same
// placeholders, and every number that --help gives an option in parentheses (its range and
// default) must appear in that option's row.
//
// To change a tool's options, change its --help and its table together. To add a tool, add its
// table to a page and the tool to KIV_DOC_TOOLS in tests/docs/CMakeLists.txt.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "tool_run.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = KIV_SOURCE_DIR;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The text between each pair of backticks.
std::vector<std::string> codeSpans(const std::string& text) {
    std::vector<std::string> spans;
    for (size_t open = text.find('`'); open != std::string::npos;) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        if (close > open + 1) spans.push_back(text.substr(open + 1, close - open - 1));
        open = text.find('`', close + 1);
    }
    return spans;
}

// The words of `text`: runs of letters, digits and underscores.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> all;
    std::string word;
    for (const char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            word += c;
        } else if (!word.empty()) {
            all.push_back(word);
            word.clear();
        }
    }
    return all;
}

bool allOf(const std::string& text, size_t from, const char* allowed) {
    return text.find_first_not_of(allowed, from) == std::string::npos;
}

constexpr char kLower[] = "abcdefghijklmnopqrstuvwxyz";
constexpr char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kUpperDigitsUnderscore[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
constexpr char kLowerDigitsHyphen[] = "abcdefghijklmnopqrstuvwxyz0123456789-";

// Every Markdown page of the tree, outside build folders and hidden ones.
std::vector<fs::path> pages() {
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(kSource); it != fs::end(it); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name[0] == '.' || name == "build" || name == "out")) {
            it.disable_recursion_pending();
        } else if (it->is_regular_file() && it->path().extension() == ".md") {
            found.push_back(it->path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct Table {
    std::string header;                          // the first header cell
    std::vector<std::vector<std::string>> rows;  // cells, trimmed
};

// The tables of a page, each with its first header cell and its body rows.
std::vector<Table> tables(const std::string& page) {
    std::vector<Table> found;
    const std::vector<std::string> all = lines(page);
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].rfind("|", 0) != 0 || all[i + 1].rfind("|---", 0) != 0) continue;
        Table table;
        table.header = trim(split(all[i].substr(1), '|')[0]);
        for (i += 2; i < all.size() && all[i].rfind("|", 0) == 0; ++i) {
            std::vector<std::string> cells;
            for (const std::string& cell : split(all[i].substr(1), '|'))
                cells.push_back(trim(cell));
            table.rows.push_back(cells);
        }
        found.push_back(table);
    }
    return found;
}

// --- the README's folder table against the tree

// The part of the README under `heading`, up to the next heading of its level.
std::string section(const std::string& page, const std::string& heading) {
    const size_t start = page.find("\n" + heading + "\n");
    if (start == std::string::npos) return "";
    const size_t end = page.find("\n## ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool looksLikeFile(const std::string& token) {
    const size_t dot = token.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    static const std::set<std::string> kExtensions = {"c",    "cpp", "h",   "map", "md",
                                                      "json", "bp",  "txt", "sh",  "cmake"};
    return kExtensions.count(token.substr(dot + 1)) != 0 &&
           token.find_first_not_of(
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                   "0123456789_.-") == std::string::npos;
}

// Each folder of the layout table exists, and so does every file or folder a row names; every
// folder at the top of the tree has a row; a row that names subfolders of its own folder names
// all of them.
TEST(DocsTest, ReadmeLayoutMatchesTheTree) {
    const std::string layout = section(readFile((kSource / "README.md").string()), "## Layout");
    ASSERT_FALSE(layout.empty()) << "README.md has no \"## Layout\" section";
    const std::vector<Table> found = tables(layout);
    ASSERT_EQ(1u, found.size()) << "the Layout section has one table";
    std::set<std::string> listed;
    for (const std::vector<std::string>& row : found[0].rows) {
        const std::vector<std::string> first = codeSpans(row[0]);
        ASSERT_EQ(1u, first.size()) << "a row names one path: " << row[0];
        const std::string path = first[0];
        SCOPED_TRACE(path);
        listed.insert(path);
        EXPECT_TRUE(fs::exists(kSource / path)) << path << " is listed but does not exist";
        if (path.back() != '/' || row.size() < 2) continue;
        const fs::path folder = kSource / path;
        std::set<std::string> named;  // subfolders of this row's folder that it names
        for (const std::string& token : codeSpans(row[1])) {
            const bool isFolder = token.back() == '/';
            if (!isFolder && !looksLikeFile(token)) continue;
            const bool own = fs::exists(folder / token);
            EXPECT_TRUE(own || fs::exists(kSource / token))
                    << "the row of " << path << " names " << token
                    << ", which is neither in it nor at the top of the tree";
            if (own && isFolder && token.find('/') == token.size() - 1) named.insert(token);
        }
        if (named.empty()) continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (!entry.is_directory()) continue;
            const std::string sub = entry.path().filename().string() + "/";
            EXPECT_TRUE(named.count(sub) != 0)
                    << "the row of " << path << " lists subfolders but not " << sub;
        }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(kSource)) {
        const std::string name = entry.path().filename().string();
        // Hidden folders (.git, an editor's) need no row; .ci/ has one all the same.
        if (!entry.is_directory() || name[0] == '.' || name == "build" || name == "out") continue;
        EXPECT_TRUE(listed.count(name + "/") != 0) << name << "/ has no row in the Layout table";
    }
}

// --- links between the pages

// The anchor a heading gets: lower case, without punctuation, spaces as hyphens.
std::string anchorOf(const std::string& heading) {
    std::string anchor;
    for (const char c : heading) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
            anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (c == ' ') {
            anchor += '-';
        }
    }
    return anchor;
}

std::set<std::string> anchorsOf(const fs::path& page) {
    std::set<std::string> anchors;
    bool inCode = false;
    for (const std::string& line : lines(readFile(page.string()))) {
        if (line.rfind("```", 0) == 0) inCode = !inCode;
        if (inCode || line.rfind("#", 0) != 0) continue;
        anchors.insert(anchorOf(trim(line.substr(line.find_first_not_of('#')))));
    }
    return anchors;
}

// Every relative link of every page names a file that exists and, with a #fragment, a heading
// of that file.
TEST(DocsTest, LinksBetweenPagesResolve) {
    for (const fs::path& page : pages()) {
        SCOPED_TRACE(fs::relative(page, kSource).string());
        const std::string text = readFile(page.string());
        for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
            const size_t end = text.find(')', at + 2);
            if (end == std::string::npos) break;
            const std::string target = text.substr(at + 2, end - at - 2);
            if (target.empty() || target.find_first_of(" \t\n") != std::string::npos) continue;
            if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) {
                continue;
            }
            const size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const fs::path resolved = file.empty() ? page : page.parent_path() / file;
            ASSERT_TRUE(fs::exists(resolved)) << "link to a missing file: " << target;
            if (hash == std::string::npos || fs::is_directory(resolved)) continue;
            EXPECT_TRUE(anchorsOf(resolved).count(target.substr(hash + 1)) != 0)
                    << "link to a missing heading: " << target;
        }
    }
}

// --- usage tables against --help

// One form of a command line: an option or a command with its placeholders, or ("") the tool
// with bare placeholders.
using Forms = std::map<std::string, std::vector<std::string>>;

// --x or -x, in lower case, digits and hyphens.
bool isOption(const std::string& word) {
    const size_t name = word.rfind("--", 0) == 0 ? 2 : word.rfind("-", 0) == 0 ? 1 : 0;
    return name != 0 && word.size() > name && std::strchr(kLower, word[name]) != nullptr &&
           allOf(word, name, kLowerDigitsHyphen);
}
// NAME, or NAME... for a repeated one.
bool isPlaceholder(const std::string& word) {
    std::string name = word;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "...") == 0)
        name.resize(name.size() - 3);
    return !name.empty() && std::strchr(kUpper, name[0]) != nullptr &&
           allOf(name, 0, kUpperDigitsUnderscore);
}
// NAME_WITH_UNDERSCORES.
bool isEnvironmentVariable(const std::string& word) {
    const size_t underscore = word.find('_');
    return isPlaceholder(word) && word.find("...") == std::string::npos && underscore != 0 &&
           underscore != std::string::npos && underscore + 1 < word.size();
}

// The forms of a synopsis such as "kivsyshald --root DIR [--threads N]" or "cancel ID", brackets
// dropped; `tool` is skipped when it comes first. In a synopsis a lower-case word is a command;
// in the line of a listed option (`listed`), prose after the option and its placeholder ends it.
Forms formsOf(const std::string& synopsis, const std::string& tool, bool listed = false) {
    std::string plain;
    for (const char c : synopsis) plain += (c == '[' || c == ']' || c == '|') ? ' ' : c;
    std::istringstream in(plain);
    std::vector<std::string> all;
    for (std::string word; in >> word;) all.push_back(word);
    if (!all.empty() && all[0] == tool) all.erase(all.begin());
    Forms forms;
    std::string key;
    bool keyed = false;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& word = all[i];
        const bool command = !listed && !word.empty() && std::strchr(kLower, word[0]) != nullptr &&
                             allOf(word, 0, kLowerDigitsHyphen);
        if (isOption(word) || command) {
            key = word;
            keyed = true;
            forms[key];
        } else if (isPlaceholder(word)) {
            forms[keyed ? key : ""].push_back(word);
        } else {
            break;  // prose after the synopsis
        }
    }
    if (all.empty()) forms[""];
    return forms;
}

struct Help {
    Forms forms;
    std::map<std::string, std::string> descriptions;  // of the options --help lists one a line
    std::set<std::string> variables;
};

// What `tool --help` says: the forms of its usage lines (and their continuation lines), the
// options it lists one a line with their descriptions, the environment variables it names.
Help helpOf(const std::string& tool, const std::string& path, std::string* output) {
    ChildProcess run({path, "--help"});
    const int status = run.wait();
    *output = run.out() + run.err();
    EXPECT_TRUE(exitedWith(status, 0)) << tool << " --help ended with status " << status;
    Help help;
    for (const std::string& line : lines(*output)) {
        std::string text = trim(line);
        const bool indented = !text.empty() && text != line && line.find(text) > 0;
        if (text.rfind("usage:", 0) == 0) text = trim(text.substr(6));
        std::istringstream in(text);
        std::string first;
        in >> first;
        if (first == tool || (indented && first.rfind("[", 0) == 0)) {
            // A usage line, or one that continues the synopsis above it.
            for (const auto& [key, placeholders] : formsOf(text, tool)) {
                help.forms.emplace(key, placeholders);
            }
        } else if (indented && isOption(first)) {
            // An option listed one a line: the option, its placeholder, what it does.
            const Forms forms = formsOf(text, tool, /*listed=*/true);
            help.forms.insert(forms.begin(), forms.end());
            help.descriptions[first] = text.substr(first.size());
        }
        for (const std::string& word : words(line)) {
            if (isEnvironmentVariable(word)) help.variables.insert(word);
        }
    }
    help.forms.erase("--help");
    help.forms.erase("-h");
    return help;
}

std::map<std::string, std::string> documentedTools() {
    std::map<std::string, std::string> tools;
    for (const std::string& entry : split(KIV_DOC_TOOLS, ',')) {
        const size_t equals = entry.find('=');
        tools[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return tools;
}

bool isNumber(const std::string& word) { return !word.empty() && allOf(word, 0, "0123456789"); }

// The numbers of the parenthesised parts of a description: "(1 to 256, default 4)".
std::vector<std::string> numbersInParentheses(const std::string& description) {
    std::vector<std::string> numbers;
    for (size_t open = description.find('('); open != std::string::npos;
         open = description.find('(', open + 1)) {
        const size_t close = description.find(')', open);
        if (close == std::string::npos) break;
        for (const std::string& word : words(description.substr(open + 1, close - open - 1))) {
            if (isNumber(word)) numbers.push_back(word);
        }
    }
    return numbers;
}

bool containsNumber(const std::string& text, const std::string& number) {
    const std::vector<std::string> all = words(text);
    return std::find(all.begin(), all.end(), number) != all.end();
}

// Each usage table names the forms its tool's --help gives, no more and no fewer, with the same
// placeholders and the numbers --help gives each option; every tool has a table.
TEST(DocsTest, UsageTablesMatchEachToolsHelp) {
    const std::map<std::string, std::string> tools = documentedTools();
    std::set<std::string> covered;
    for (const fs::path& page : pages()) {
        for (const Table& table : tables(readFile(page.string()))) {
            // "`TOOL` option", "`TOOL` command" or "`TOOL` usage".
            const std::vector<std::string> spans = codeSpans(table.header);
            if (spans.size() != 1 || table.header.rfind("`" + spans[0] + "` ", 0) != 0) continue;
            const std::string kind = table.header.substr(spans[0].size() + 3);
            if (kind != "option" && kind != "command" && kind != "usage") continue;
            const std::string tool = spans[0];
            SCOPED_TRACE(fs::relative(page, kSource).string() + ": the table of " + tool);
            const auto program = tools.find(tool);
            ASSERT_NE(program, tools.end())
                    << "no program for " << tool << ": add it to KIV_DOC_TOOLS";
            covered.insert(tool);
            std::string output;
            const Help help = helpOf(tool, program->second, &output);
            SCOPED_TRACE(tool + " --help:\n" + output);
            Forms documented;
            std::set<std::string> variables;
            for (const std::vector<std::string>& row : table.rows) {
                const std::vector<std::string> spans = codeSpans(row[0]);
                ASSERT_EQ(1u, spans.size()) << "a row's first cell is one form: " << row[0];
                if (isEnvironmentVariable(spans[0])) {
                    variables.insert(spans[0]);
                    continue;
                }
                const Forms forms = formsOf(spans[0], tool);
                ASSERT_EQ(1u, forms.size()) << "a row's first cell is one form: " << row[0];
                const auto& [key, placeholders] = *forms.begin();
                documented[key] = placeholders;
                const auto described = help.descriptions.find(key);
                if (described == help.descriptions.end() || row.size() < 2) continue;
                for (const std::string& number : numbersInParentheses(described->second)) {
                    EXPECT_TRUE(containsNumber(row[1], number))
                            << "--help gives " << key << " the number " << number
                            << " (range or default), its row does not";
                }
            }
            for (const auto& [key, placeholders] : help.forms) {
                const auto row = documented.find(key);
                if (row == documented.end()) {
                    ADD_FAILURE() << "--help gives " << (key.empty() ? tool : key)
                                  << ", the table does not";
                } else {
                    EXPECT_EQ(placeholders, row->second)
                            << "placeholders of " << (key.empty() ? tool : key);
                }
            }
            for (const auto& [key, placeholders] : documented) {
                EXPECT_TRUE(help.forms.count(key) != 0)
                        << "the table gives " << (key.empty() ? tool : key) << ", --help does not";
            }
            EXPECT_EQ(help.variables, variables) << "environment variables";
        }
    }
    for (const auto& [tool, path] : tools) {
        EXPECT_TRUE(covered.count(tool) != 0) << tool << " has no usage table on any page";
    }
}

}  // namespace
}  // namespace kivtest
