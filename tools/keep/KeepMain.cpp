// clipboard-snapshot-keep [--primary] [--maximum-items N] [--maximum-types N] [--maximum-bytes N] [--foreground]
//                         [--history] [--history-primary] [--history-file FILE] [--history-max-entries N]
//                         [--history-max-bytes N] [--history-max-age DURATION]
//
// Makes the clipboard outlive the application that copied: captures every new
// owner's content with the installed helper, and once that owner is gone,
// takes the clipboard and serves what was kept, until another client takes
// it. PRIMARY is kept too with --primary. One keeper runs per display or
// compositor. It returns to its caller once it holds that claim and keeps
// from a detached child, unless --foreground. Each capture goes to a private
// directory (privateDirectoryParent: TMPDIR, else XDG_RUNTIME_DIR, else /tmp);
// the ones a killed keeper left behind are removed at start. With --history
// every content kept is recorded in the clipboard history too, by a thread of
// its own (HistoryRecorder.h): a history that cannot be written is said once
// and keeping goes on.
//
// Exit statuses follow sysexits, and tell a service manager whether starting
// again can help (the user unit restarts on all but 64 and 69):
//   0  ended by SIGTERM or SIGINT;
//   64 usage error;
//   69 another keeper runs for this display or compositor, the helper is not
//      installed, or the backend has no such clipboard: the same again;
//   70 out of memory, or a system call failed;
//   74 the connection to the display or compositor was lost while keeping
//      (it restarted or went away): starting again keeps again once it is back;
//   75 no display or compositor could be reached at start (it may not be back
//      yet after a restart), or another keeper is going away: try again.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ClipboardOwner.h"
#include "ClipboardWatcher.h"
#include "CommandLine.h"
#include "HelperRequest.h"
#include "HelperRun.h"
#include "HistoryRecorder.h"
#include "KeepOptions.h"
#include "KeptCapture.h"
#include "posix/ReadinessWait.h"
#include "PrivateDirectory.h"
#include "SelectionKeeper.h"
#include "ServingLifetime.h"

namespace {

using vesk::keep::kCommand;

int fail(int status, const std::string& message) { return vesk::cli::fail(kCommand, status, message); }

// One clipboard kept: its watcher, made before detaching so that every
// failure to reach the display is told to the caller.
struct Kept {
  std::string name;
  std::unique_ptr<vesk::platform::ClipboardWatcher> watcher;
  // Whether what is kept of it goes into the history.
  bool recorded = false;
};

// Readable once the keepers are to end: on SIGTERM or SIGINT, or when one of
// them ended and the others must follow.
struct Ending {
  vesk::platform::ReadinessWait either;
  vesk::platform::FileDescriptor quit;

  explicit Ending(int signals) try : quit(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!quit) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    either.add(signals);
    either.add(quit.get());
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "cannot wait for the end");
  }
  void end() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(quit.get(), &one, sizeof one);
  }
};

// Runs one keeper to its end; the exception that ended it, if any.
std::exception_ptr keep(Kept& kept, const vesk::keep::CaptureSettings& common, const Ending& ending,
                        vesk::keep::HistoryRecorder* recorder) {
  try {
    vesk::keep::CaptureSettings settings = common;
    settings.request.pasteboardName = kept.name;
    vesk::keep::KeptHandler record;
    if (recorder != nullptr && kept.recorded) {
      record = [recorder, name = kept.name](const std::shared_ptr<const vesk::keep::KeptItem>& item) {
        recorder->record(item, name);
      };
    }
    vesk::keep::SelectionKeeper keeper(
        *kept.watcher, [name = kept.name] { return vesk::platform::makeSystemClipboardOwner(name); },
        [settings] { return vesk::keep::startCapture(settings); }, ending.either.descriptor(), std::move(record));
    keeper.run();
  } catch (...) {
    ending.end();
    return std::current_exception();
  }
  ending.end();
  return nullptr;
}

// The status of a keeper that ended by `error`, once it kept: a connection
// lost then is the server's end or restart, not a session without one.
int statusOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const vesk::platform::ClipboardUnavailable& lost) {
    return fail(EX_IOERR, std::string("stopped keeping: ") + lost.what());
  } catch (const std::bad_alloc&) {
    return fail(EX_SOFTWARE, "out of memory");
  } catch (const std::exception& other) {
    return fail(EX_SOFTWARE, other.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything of ours is open: what is open now is the caller's.
  vesk::cli::recordInheritedDescriptors();
  int status = EX_OK;
  const auto options = vesk::keep::parseKeepOptions(argc, argv, status);
  if (!options) return status;
  // A reader that closes its end early is no reason to die; and an inherited
  // SIG_IGN for SIGCHLD would reap the helper behind our back.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_DFL);
  vesk::cli::raiseDescriptorLimit();

  std::vector<std::string> searched;
  vesk::keep::CaptureSettings settings;
  settings.helperPath = vesk::helper::findHelper(searched);
  if (settings.helperPath.empty()) return fail(EX_UNAVAILABLE, vesk::helper::notInstalledMessage(searched));
  settings.request = options->request;
  settings.temporaryParent = vesk::helper::privateDirectoryParent();
  // What a keeper killed mid-capture left: clipboard content, in a directory
  // that nobody holds any more. Before anything else, so that it is gone
  // even when this keeper goes no further.
  vesk::helper::PrivateDirectory::removeStale(settings.temporaryParent, vesk::helper::kKeepDirectoryPrefix);

  try {
    // Blocked before anything is owned, so that no signal finds the default
    // action; the keepers' threads inherit the mask.
    const vesk::platform::FileDescriptor signals = vesk::cli::stopSignalDescriptor();
    std::unique_ptr<vesk::platform::KeeperClaim> claim;
    try {
      claim = vesk::platform::claimSystemKeeper();
    } catch (const vesk::platform::KeeperAlreadyRunning& running) {
      return fail(running.temporary() ? EX_TEMPFAIL : EX_UNAVAILABLE, running.what());
    }
    std::vector<Kept> kept;
    kept.push_back({"CLIPBOARD", vesk::platform::makeSystemClipboardWatcher("CLIPBOARD"), options->history.clipboard});
    if (options->primary) {
      kept.push_back({"PRIMARY", vesk::platform::makeSystemClipboardWatcher("PRIMARY"), options->history.primary});
    }
    // Where the backend has no clipboard manager's role, there is no one to
    // tell about.
    if (kept.front().watcher->becomeClipboardManager() == vesk::platform::ManagerRole::heldByAnother) {
      std::cerr << kCommand
                << ": another program is the clipboard manager (it owns CLIPBOARD_MANAGER); keeping without "
                   "being asked to before owners exit"
                << std::endl;
    }
    if (!options->foreground) vesk::cli::detachFromCaller();

    // Once detached (a fork keeps no thread), and before the keepers: it
    // outlives them, finishing the entry it writes when they are done.
    std::optional<vesk::keep::HistoryRecorder> recorder;
    if (options->history.clipboard) recorder.emplace(options->history.path, options->history.retention, std::cerr);
    vesk::keep::HistoryRecorder* const recording = recorder ? &*recorder : nullptr;

    // Each clipboard in a thread of its own, on connections of its own.
    const Ending ending(signals.get());
    std::vector<std::exception_ptr> errors(kept.size());
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < kept.size(); ++i) {
      others.emplace_back([&, i] { errors[i] = keep(kept[i], settings, ending, recording); });
    }
    errors[0] = keep(kept[0], settings, ending, recording);
    for (std::thread& other : others) other.join();
    recorder.reset();
    for (const std::exception_ptr& error : errors) {
      if (error) return statusOf(error);
    }
    return EX_OK;
  } catch (const vesk::platform::ClipboardUnavailable& unavailable) {
    // Before keeping: no display or compositor yet, which after a restart of
    // it may be a matter of seconds.
    return fail(EX_TEMPFAIL, unavailable.what());
  } catch (const vesk::platform::ClipboardNameRefused& refused) {
    return fail(EX_UNAVAILABLE, refused.what());
  } catch (const std::bad_alloc&) {
    return fail(EX_SOFTWARE, "out of memory");
  } catch (const std::system_error& error) {
    return fail(EX_SOFTWARE, error.what());
  }
}
