/*
 * Runs the helper in a private directory, turns the way it ended into an exit status, checks the
 * file it wrote and puts that file at its destination. A valid file may hold a failure code
 * instead of a snapshot; it is placed all the same, and the explanation follows on stderr. An
 * interruption is not reported here but handed back as a signal number for the caller to act on.
 */
#include "SaveRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <system_error>

#include "ClipboardSnapshotFile.h"
#include "CommandLine.h"
#include "HelperRequest.h"
#include "HelperRun.h"
#include "OmittedTypes.h"
#include "posix/CopyToEnd.h"
#include "PrivateDirectory.h"
#include "SessionProbe.h"

namespace vesk::save {
namespace {

int fail(int status, const std::string& message) { return cli::fail(kCommand, status, message); }

// What is kept of a valid file once it is decoded: no payload, so that the
// capture is never held while it is placed.
struct Checked {
  std::optional<SavedTypes> snapshot;
  std::optional<std::string> failure;
};

Checked check(const std::string& path) {
  const ClipboardSnapshotHelperResponse response = readClipboardSnapshotFile(path);
  Checked checked;
  checked.failure = response.failure;
  if (response.snapshot) {
    // typeCount can exceed the number of names collected here; omittedTypesNote works from that
    // difference.
    SavedTypes& saved = checked.snapshot.emplace();
    saved.sourceChangeCount = response.snapshot->sourceChangeCount;
    saved.typeCount = response.snapshot->typeCount;
    for (const auto& item : response.snapshot->items) {
      auto& types = saved.items.emplace_back();
      for (const auto& representation : item.representations) types.push_back(representation.type);
    }
  }
  return checked;
}

// Moves or copies the helper's file to FILE, or copies it to standard
// output; 0, or the status once the problem is reported.
int place(const SaveOptions& options, const helper::PrivateDirectory& directory, const Destination* destination) {
  // Trouble with FILE or standard output is reported here and returned as a status, but failing to
  // open the private directory, or the helper's file for standard output, is thrown and becomes
  // EX_SOFTWARE in main.
  const auto source = platform::openDirectoryNoFollow(directory.path());
  if (!source) throw std::system_error(errno, std::generic_category(), "cannot open " + directory.path());
  if (destination == nullptr) {
    const platform::FileDescriptor file(
        ::openat(source->get(), helper::outputFileName(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) throw std::system_error(errno, std::generic_category(), "cannot open the helper's file");
    try {
      platform::copyToEnd(file.get(), STDOUT_FILENO);
    } catch (const platform::FileError& error) {
      return fail(EX_IOERR, std::string("cannot write standard output: ") + error.what());
    }
    return EX_OK;
  }
  try {
    placeFile(*source, helper::outputFileName(), *destination, options.force);
  } catch (const NotARegularFile& refused) {
    return fail(EX_CANTCREAT, options.file + " is " + refused.what() + ", not a regular file; it is never replaced");
  } catch (const platform::FileError& error) {
    // This can happen even though main looked at FILE beforehand, since the name may be taken
    // while the helper runs.
    if (error.error() == EEXIST) return fail(EX_CANTCREAT, options.file + " exists; --force replaces it");
    return fail(EX_CANTCREAT, "cannot write " + options.file + ": " + error.what());
  }
  return EX_OK;
}

}  // namespace

int runSave(const SaveOptions& options, const std::string& helperPath, const Destination* destination,
            int& interruption) {
  // The optional lets a failed construction be caught on its own while the directory object still
  // lives to the end of the function.
  std::optional<helper::PrivateDirectory> made;
  try {
    made.emplace(helper::privateDirectoryParent());
  } catch (const std::system_error& error) {
    return fail(EX_CANTCREAT, error.what());
  }
  helper::PrivateDirectory& directory = *made;
  const std::string output = helper::outputPathIn(directory.path());
  const auto outcome = helper::runHelper(helperPath, helper::helperArguments(options, output), directory.path(),
                                         std::chrono::seconds(options.deadlineSeconds));

  using Ending = helper::HelperOutcome::Ending;
  switch (outcome.ending) {
    case Ending::interrupted:
      // Returning instead of raising the signal here lets the directory object be destroyed first.
      // main then raises the signal with its default action, so this status counts only if that
      // raise returns.
      interruption = outcome.signal;
      return EX_SOFTWARE;
    case Ending::overran:
      return fail(EX_TEMPFAIL, "the helper did not finish within " + std::to_string(options.deadlineSeconds) +
                                   " s and was stopped; nothing was saved");
    case Ending::signalled:
      return fail(EX_SOFTWARE, std::string("the helper died of signal ") + std::to_string(outcome.signal) + " (" +
                                   sigabbrev_np(outcome.signal) + "); nothing was saved");
    case Ending::exited:
      break;
  }
  // The helper's statuses are sysexits too.
  switch (outcome.code) {
    case EX_OK:
      break;
    case EX_USAGE:
      return fail(EX_USAGE, "the helper refused the invocation (status 64); nothing was saved");
    case EX_CANTCREAT:
      return fail(EX_CANTCREAT, "the helper could not restrict its file to mode 0600 (status 73); nothing was saved");
    case EX_IOERR:
      return fail(EX_IOERR, "the helper could not encode or write the snapshot (status 74); nothing was saved");
    // Other statuses are not passed through: a helper ending with 1 must not look like this
    // command's own 1, which says that FILE holds a failure code.
    default:
      return fail(EX_SOFTWARE, "the helper ended with the unexpected status " + std::to_string(outcome.code) +
                                   "; nothing was saved");
  }

  // Read once to learn what the file holds and that it is valid; then moved
  // or copied as it is, never decoded and encoded again.
  Checked checked;
  // Decoding comes before placing, so with --force an invalid result leaves the existing FILE as
  // it was.
  try {
    checked = check(output);
  } catch (const ClipboardSnapshotFileError& error) {
    return fail(EX_SOFTWARE, std::string("the helper reported success but ") + error.what());
  } catch (const platform::DecodingError& error) {
    return fail(EX_SOFTWARE, std::string("the helper wrote an invalid snapshot: ") + error.what());
  }
  if (!checked.snapshot && !checked.failure) {
    return fail(EX_SOFTWARE, "the helper wrote neither a snapshot nor a failure code");
  }
  if (const int status = place(options, directory, destination); status != EX_OK) return status;
  // A hard link or a copy leaves the helper's file under its old name, so there can still be
  // content to remove. Doing it now also means it does not linger during the clipboard queries
  // below, which may wait for an answer.
  directory.remove();

  const std::string writtenTo = destination == nullptr ? "standard output" : options.file;
  // Tested before the snapshot, so a failure code decides the outcome. For "item-limit" and FILE
  // a.snap the message begins "the clipboard was not captured: item-limit (written to a.snap)",
  // and a cause is appended if failureCause finds one.
  if (checked.failure) {
    std::string message = "the clipboard was not captured: " + *checked.failure + " (written to " + writtenTo + ")";
    if (*checked.failure == "unavailable") {
      message += ": " + platform::probeSession(platform::Clock::now() + platform::kAnswerTimeout).captureUnavailable;
    } else if (*checked.failure == "sensitive") {
      message +=
          ": the clipboard holds a password manager's secret (x-kde-passwordManagerHint); --allow-sensitive saves it";
    } else if (const auto cause =
                   helper::failureCause(*checked.failure, options, platform::Clock::now() + platform::kAnswerTimeout)) {
      message += ": " + *cause;
    }
    // The file is already in place by now; the status tells the caller that it holds a failure
    // code and no capture.
    return fail(cli::kSavedFailureCode, message);
  }
  if (options.unreadableTypes == "omit") {
    // The snapshot is set here: a file with neither part was refused above, and the failure branch
    // has returned. The note is only information, so the status stays EX_OK.
    const auto note =
        omittedTypesNote(*checked.snapshot, options.pasteboardName, platform::Clock::now() + platform::kAnswerTimeout);
    if (note) std::cerr << kCommand << ": " << *note << std::endl;
  }
  return EX_OK;
}

}  // namespace vesk::save
