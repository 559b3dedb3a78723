#pragma once

// What the tests' own client programs (scripted owners, hostile clients) say
// on standard output, which the test reads line by line.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesk::testing {

// A line for the test, flushed at once: the test waits for it.
inline void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Ends `program` with status 2 for `message`, said on standard error and as
// a "failed: " line where the test waits for the next one, so that it can
// say why.
[[noreturn]] inline void failAs(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  say("failed: " + message);
  std::exit(2);
}

}  // namespace vesk::testing
