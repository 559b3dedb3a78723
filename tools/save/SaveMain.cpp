// clipboard-snapshot-save [--pasteboard-name NAME] [--maximum-items N]
//     [--maximum-types N] [--maximum-bytes N] [--deadline SECONDS] [--force] FILE
//
// Takes a snapshot of a clipboard into FILE with the installed helper: makes a
// private directory, runs the helper there under an overall deadline, and
// moves the result to FILE (mode 0600, never replacing anything unless
// --force, and then atomically). The private directory is removed on every
// path, interruptions included.
//
// Exit statuses: 0 FILE holds a snapshot; 1 FILE holds a failure code (shown
// on stderr); 64 usage error, or the helper refused the invocation; 69 the
// helper is not installed; 70 the helper died or wrote something unreadable;
// 73 FILE exists, cannot be created, or the helper could not restrict its
// file; 74 the helper could not write; 75 the helper overran the deadline.

#include <sys/stat.h>

#include <csignal>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "CommandLine.h"
#include "Destination.h"
#include "HelperRun.h"
#include "SaveOptions.h"
#include "SaveRun.h"

int main(int argc, char** argv) {
  using vesk::cli::fail;
  using vesk::save::kCommand;
  int status = EX_OK;
  const auto options = vesk::save::parseSaveOptions(argc, argv, status);
  if (!options) return status;
  // Everything we create is ours alone: the private directory 0700, FILE 0600.
  ::umask(077);
  std::signal(SIGPIPE, SIG_IGN);

  std::string problem;
  auto destination = vesk::save::openDestination(options->file, problem);
  if (!destination) return fail(kCommand, EX_CANTCREAT, problem);
  if (!options->force && exists(*destination)) {
    return fail(kCommand, EX_CANTCREAT, options->file + " exists; --force replaces it");
  }

  std::vector<std::string> searched;
  const std::string helper = vesk::save::findHelper(searched);
  if (helper.empty()) {
    return fail(kCommand, EX_UNAVAILABLE,
                "the snapshot helper is not installed (looked for " + searched[0] + " and " + searched[1] + ")");
  }

  vesk::save::blockSignalsForRun();
  int interruption = 0;
  try {
    status = vesk::save::runSave(*options, helper, *destination, interruption);
  } catch (const std::system_error& error) {
    status = fail(kCommand, EX_SOFTWARE, error.what());
  } catch (const std::bad_alloc&) {
    status = fail(kCommand, EX_SOFTWARE, "out of memory");
  }
  if (interruption != 0) {
    // Cleaned up; now end the way the signal asks.
    std::signal(interruption, SIG_DFL);
    sigset_t signals = vesk::save::interruptingSignals();
    ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    ::raise(interruption);
  }
  return status;
}
