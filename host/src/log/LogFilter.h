#pragma once

// The ANDROID_LOG_TAGS filter of host tools. Its rules are separated by blanks:
//   TAG:P  messages of TAG at priority P and above; P is one of v d i w e f s in either case,
//          or a digit, the priority's number (8 or 9 mean verbose)
//   TAG    the same as TAG:v
//   *:P    the threshold of every tag that no rule names; "*" alone means *:d
// Of several rules for one tag, the last one wins. A rule of any other form (an unknown letter,
// an empty priority or tag, a priority of more than one character) makes the whole string
// invalid: none of its rules applies, and every priority is written, as when it is unset.
//
// A filter lives in place, allocates nothing and takes no lock, so it may be built and consulted
// inside a signal handler.

#include <stddef.h>

namespace android {
namespace host {
namespace details {

class __attribute__((visibility("hidden"))) LogFilter {
  public:
    // The longest string and the most rules a filter holds; a longer string is invalid.
    static constexpr size_t kMaxText = 1024;
    static constexpr size_t kMaxRules = 64;

    // A null `tags` lets every priority of every tag through.
    explicit LogFilter(const char* tags);

    bool isLoggable(int prio, const char* tag) const;
    // Whether `tags` was null or a valid string.
    bool valid() const { return mValid; }

  private:
    struct Rule {
        unsigned short offset;  // of the NUL-terminated tag in mText
        int threshold;
    };

    bool parse(const char* tags);

    // Lowest priority written; ANDROID_LOG_SILENT and above writes nothing.
    int mDefaultThreshold;
    bool mValid;
    size_t mRuleCount;
    Rule mRules[kMaxRules];
    char mText[kMaxText + 1];
};

// Whether the filter of this process lets the message through. The filter is read from the
// environment at the first call and kept unchanged afterwards.
__attribute__((visibility("hidden"))) bool processIsLoggable(int prio, const char* tag);

}  // namespace details
}  // namespace host
}  // namespace android
