// clipboard-snapshot-save [--pasteboard-name NAME] [--maximum-items N]
//     [--maximum-types N] [--maximum-bytes N] [--deadline SECONDS]
//     [--unreadable-types omit|fail] [--allow-sensitive] [--force] FILE
//
// Takes a snapshot of a clipboard into FILE with the installed helper: makes a
// private directory, runs the helper there under an overall deadline, checks
// what it wrote, and moves it to FILE (or copies it, from another file system)
// with mode 0600, never replacing anything unless --force, and then only a
// regular file, atomically. FILE - copies it to standard output instead,
// unless that is a terminal. The private directory is removed on every path,
// interruptions included. NAME clipboard, primary, secondary in any case is
// the standard selection; another name gets a note where X11 serves. Types the
// owner refuses are left out by default, and named on stderr. Content a
// password manager marked secret is refused (failure code sensitive) unless
// --allow-sensitive.
//
// Exit statuses: 0 FILE holds a snapshot; 1 FILE holds a failure code (shown
// on stderr); 64 usage error, standard output is a terminal for FILE -, or the
// helper refused the invocation; 69 the helper is not installed; 70 the helper
// died or wrote something unreadable; 73 FILE exists (or is not a regular
// file), cannot be created, or the helper could not restrict its file; 74 the
// helper, or the copy to standard output, could not write; 75 the helper
// overran the deadline.

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ClipboardNames.h"
#include "CommandLine.h"
#include "Destination.h"
#include "HelperRequest.h"
#include "HelperRun.h"
#include "SaveOptions.h"
#include "SaveRun.h"
#include "SessionProbe.h"

int main(int argc, char** argv) {
  using vesk::cli::fail;
  using vesk::save::kCommand;
  int status = EX_OK;
  const auto options = vesk::save::parseSaveOptions(argc, argv, status);
  if (!options) return status;
  // Everything we create is ours alone: the private directory 0700, FILE 0600.
  ::umask(077);
  std::signal(SIGPIPE, SIG_IGN);

  std::optional<vesk::save::Destination> destination;
  if (options->toStandardOutput()) {
    // A snapshot is binary: written to a terminal it is lost, and can upset it.
    if (::isatty(STDOUT_FILENO)) {
      return fail(kCommand, EX_USAGE, "standard output is a terminal; FILE - needs it redirected to a file or a pipe");
    }
  } else {
    std::string problem;
    destination = vesk::save::openDestination(options->file, problem);
    if (!destination) return fail(kCommand, EX_CANTCREAT, problem);
    using vesk::save::Occupant;
    const Occupant occupant = occupantOf(*destination);
    if (occupant != Occupant::none && occupant != Occupant::regularFile) {
      return fail(kCommand, EX_CANTCREAT,
                  options->file + " is " + describe(occupant) + ", not a regular file; it is never replaced");
    }
    if (!options->force && occupant == Occupant::regularFile) {
      return fail(kCommand, EX_CANTCREAT, options->file + " exists; --force replaces it");
    }
  }

  std::vector<std::string> searched;
  const std::string helper = vesk::helper::findHelper(searched);
  if (helper.empty()) return fail(kCommand, EX_UNAVAILABLE, vesk::helper::notInstalledMessage(searched));

  // An empty name is refused by the helper, which is message enough.
  const auto note = vesk::cli::uncommonClipboardNameNote(options->pasteboardName);
  if (note && !options->pasteboardName.empty() &&
      vesk::platform::probeSession(vesk::platform::Clock::now() + vesk::platform::kAnswerTimeout).can.otherNames) {
    std::cerr << kCommand << ": " << *note << std::endl;
  }

  vesk::helper::blockSignalsForRun();
  int interruption = 0;
  try {
    status = vesk::save::runSave(*options, helper, destination ? &*destination : nullptr, interruption);
  } catch (const std::system_error& error) {
    status = fail(kCommand, EX_SOFTWARE, error.what());
  } catch (const std::bad_alloc&) {
    status = fail(kCommand, EX_SOFTWARE, "out of memory");
  }
  if (interruption != 0) {
    // Cleaned up; now end the way the signal asks.
    std::signal(interruption, SIG_DFL);
    sigset_t signals = vesk::helper::interruptingSignals();
    ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    ::raise(interruption);
  }
  return status;
}
