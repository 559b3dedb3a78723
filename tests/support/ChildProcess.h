#pragma once

// Runs a program as a child process with a chosen environment and captures
// what it prints, so that tests can check statuses and silence for real.

#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vesk::testing {

struct ChildOptions {
  // The complete environment, "NAME=value" each; nothing is inherited.
  std::vector<std::string> environment;
  // RLIMIT_FSIZE for the child, in bytes.
  std::optional<rlim_t> fileSizeLimit;
  std::optional<std::string> workingDirectory;
  // A safety net against a hung child, not a timing assertion: the child is
  // killed after this long and the result says so.
  std::chrono::seconds timeout{60};
};

struct ChildResult {
  int exitStatus = -1;  // -1 when the child did not exit normally
  int signal = 0;       // the signal that ended it, if any
  bool timedOut = false;
  long maxResidentKilobytes = 0;  // the child's peak resident set (ru_maxrss)
  std::string out;
  std::string err;
};

// argv[0] is `program`; `arguments` follow it.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const ChildOptions& options = {});

// The same, but argv is given whole (argv[0] included).
ChildResult runChildWithArgv(const std::string& program, const std::vector<std::string>& argv,
                             const ChildOptions& options = {});

}  // namespace vesk::testing
