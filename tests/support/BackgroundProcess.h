#pragma once

// A program the test keeps running while it does other things (an X server,
// a selection owner), with its standard output read line by line. It is
// ended with SIGTERM and reaped when the object goes.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vesk::testing {

struct BackgroundOptions {
  // The complete environment, "NAME=value" each.
  std::vector<std::string> environment;
  // A descriptor of ours the child gets as descriptor 3 (for Xvfb -displayfd).
  int descriptorThree = -1;
};

class BackgroundProcess {
 public:
  // argv[0] is `program`. Standard input is /dev/null, standard error is
  // discarded, standard output is kept for readLine.
  BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments,
                    const BackgroundOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of output; nullopt at end of output or when `patience`
  // runs out (a safety net against a hung test, not a timing assertion).
  std::optional<std::string> readLine(std::chrono::milliseconds patience = std::chrono::seconds(30));

  // Every complete line written so far and not yet read, without waiting.
  std::vector<std::string> linesSoFar();

  // Ends the program (SIGTERM) and waits for it, at most kStopPatience
  // before it is killed (and that is said on standard error); returns its
  // wait status.
  int stop();

  static constexpr std::chrono::seconds kStopPatience{30};

 private:
  bool fill(int timeoutMilliseconds);

  std::string program_;
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
  bool ended_ = false;
  std::optional<int> status_;
};

}  // namespace vesk::testing
