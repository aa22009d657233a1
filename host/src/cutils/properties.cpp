// <cutils/properties.h> over the platform's property interface, as on a device, and the host's
// loader of property files.

#include <cutils/HostProperties.h>
#include <cutils/properties.h>
#include <sys/system_properties.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <string>

#include "PropertyArea.h"
#include "SystemProperties.h"

// property_get() passes its caller's buffer, sized by the one constant, straight to the platform
// call, which goes by the other.
static_assert(PROPERTY_VALUE_MAX == PROP_VALUE_MAX, "one value size for both interfaces");

namespace {

// Cuts a default that does not fit: of 200 characters the first 91 are copied, the NUL goes to
// index 91 and 91 is returned. A null default counts as "".
int copyDefault(char* value, const char* defaultValue) {
    if (defaultValue == nullptr) defaultValue = "";
    const size_t length = strnlen(defaultValue, PROPERTY_VALUE_MAX - 1);
    memcpy(value, defaultValue, length);
    value[length] = '\0';
    return static_cast<int>(length);
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blanks);
    // Text of blanks only must leave here, since substr() throws when it starts at npos.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Reads one line, without its line end, into *line; of a line longer than kPropertyFileLineMax
// only kPropertyFileLineMax + 1 characters are read. False at the end of the file.
bool readLine(std::istream& in, std::string* line) {
    line->clear();
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        if (c == '\n') return true;
        line->push_back(static_cast<char>(c));
        // Tested after the append, so a line of exactly the limit still passes. The rest of a
        // longer line stays in the stream, and the next call would return it as a line of its own.
        if (line->size() > android::host::kPropertyFileLineMax) return true;
    }
    // A last line without a line end still counts, while a file that ends in a newline yields no
    // extra empty line.
    return !line->empty();
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (key != nullptr) {
        const int length = __system_property_get(key, value);
        // An unset property and one set to "" both give 0 and so take the default.
        if (length > 0) return length;
    }
    return copyDefault(value, default_value);
}

extern "C" int property_set(const char* key, const char* value) {
    // A null value becomes "" because setProperty() refuses null.
    return __system_property_set(key, value == nullptr ? "" : value);
}

namespace android {
namespace host {

// The entries stay in the table with the value "", so property_get() then answers with its
// default.
void clearAllProperties() { details::clearArea(); }

// A faulty line is noted and skipped, and nothing is rolled back: when this returns false, the
// good lines are still set. *error gets one line per fault, or "" on success.
bool loadPropertyFile(const char* path, std::string* error) {
    std::string faults;
    auto fault = [&](size_t line, const std::string& reason) {
        if (!faults.empty()) faults += "\n";
        faults += std::string(path) + (line == 0 ? "" : ":" + std::to_string(line)) + ": " + reason;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fault(0, std::string("cannot read: ") + strerror(errno));
    } else {
        std::string text;
        for (size_t line = 1; readLine(in, &text); ++line) {
            if (text.size() > kPropertyFileLineMax) {
                fault(line, "longer than " + std::to_string(kPropertyFileLineMax) +
                                    " characters; the rest of the file is not read");
                break;
            }
            // The calls below take C strings, which would silently end the name or value at the
            // NUL.
            if (text.find('\0') != std::string::npos) {
                fault(line, "holds a NUL byte");
                continue;
            }
            const std::string content = trimmed(text);
            if (content.empty() || content[0] == '#') continue;
            // The first '=' divides the line, so "a=b=c" gives a the value "b=c".
            const size_t equals = content.find('=');
            if (equals == std::string::npos) {
                fault(line, "not a name=value line");
                continue;
            }
            const std::string name = trimmed(content.substr(0, equals));
            const std::string value = trimmed(content.substr(equals + 1));
            const size_t valueMax = details::mayHoldLongValue(name.c_str()) ? kPropertyLongValueMax
                                                                            : PROP_VALUE_MAX - 1;
            std::string reason;
            if (!isValidPropertyName(name.c_str(), &reason)) {
                fault(line, reason);
            } else if (value.size() > valueMax) {
                fault(line, "the value of " + name + " has " + std::to_string(value.size()) +
                                    " characters, at most " + std::to_string(valueMax) + " fit");
            } else if (__system_property_set(name.c_str(), value.c_str()) != 0) {
                fault(line, "cannot set " + name + " (the log says why)");
            }
        }
        // readLine() returns false both at the end of the file and on a failed read; bad() tells
        // them apart.
        if (in.bad()) fault(0, std::string("read failed: ") + strerror(errno));
    }
    if (error != nullptr) *error = faults;
    return faults.empty();
}

}  // namespace host
}  // namespace android
