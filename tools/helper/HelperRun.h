#pragma once

// Runs the snapshot helper once, bounded by an overall deadline, and stays
// interruptible: SIGINT, SIGTERM and SIGHUP sent to us end the helper too, so
// that the caller can clean up before it goes.

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "posix/ChildProcess.h"

namespace vesk::helper {

struct HelperOutcome {
  enum class Ending {
    exited,       // `code` is its exit status
    signalled,    // `signal` ended it
    overran,      // the deadline passed; it was killed
    interrupted,  // we received `signal`; it was killed
  };
  Ending ending = Ending::exited;
  int code = 0;
  int signal = 0;
};

// The signals that interrupt a run. The caller blocks them (with SIGCHLD)
// before it makes anything that needs cleaning up, so that none can arrive
// unnoticed; runHelper takes them while it waits.
sigset_t interruptingSignals();
void blockSignalsForRun();

// Starts `helper` with `arguments` and our environment with TMPDIR replaced
// by `temporaryDirectory`; standard input is /dev/null, every signal has its
// default action and none is blocked. It is killed when the thread that
// started it ends, and by the ChildProcess when that goes first. Raises
// std::system_error when it cannot be started.
platform::ChildProcess startHelper(const std::string& helper, const std::vector<std::string>& arguments,
                                   const std::string& temporaryDirectory);

// Runs the helper as startHelper starts it, to its end or `deadline`.
// Raises std::system_error when it cannot be started or waited for.
HelperOutcome runHelper(const std::string& helper, const std::vector<std::string>& arguments,
                        const std::string& temporaryDirectory, std::chrono::seconds deadline);

// Where the helper is: in the libexec directory beside this executable's bin
// directory (as installed, wherever the tree was moved), or else where it was
// installed to. Never looked up through PATH, which the caller controls. Empty
// when neither holds an executable; `searched` then names both places.
std::string findHelper(std::vector<std::string>& searched);

}  // namespace vesk::helper
