#pragma once

// Helpers for the tests whose behaviour ends the process and that therefore run in a child
// process. All the parent gets back is the child's exit status and standard error, so the child
// writes marker lines and the parent matches its whole standard error, log lines included.

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace kivtest {

// Writes one formatted line to standard error with a single write(2), without stdio, so that
// it may be used from a signal handler and never mixes with lines of other threads.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For a child whose process is being ended by another thread (a death notification, a signal
// handler): blocks until that happens. Returns after a generous bound, and the death assertion
// then fails because the statement returned.
void awaitProcessEnd();

// Matches text in which every one of `parts` occurs, in the given order and without overlap.
::testing::Matcher<const std::string&> ContainsInOrder(std::vector<std::string> parts);

// Matches text in which `part` occurs exactly `times` times.
::testing::Matcher<const std::string&> ContainsTimes(std::string part, size_t times);

}  // namespace kivtest
