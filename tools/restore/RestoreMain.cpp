// clipboard-snapshot-restore [--pasteboard-name NAME] [--item N] [--foreground] FILE
//
// Offers a snapshot's item on a clipboard again, every type with exactly its
// bytes, until another client takes the clipboard or SIGTERM/SIGINT arrive.
// By default it returns as soon as it owns the clipboard and serves from a
// detached child. Exit statuses follow sysexits: 0 restored (or cleared, for
// a snapshot without items); 64 usage error; 65 not a restorable snapshot
// (one line on stderr says why); 66 the file cannot be read; 69 no display
// or compositor, or the ownership did not take; 70 out of memory.

#include <charconv>
#include <csignal>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "ClipboardSnapshotFile.h"
#include "CommandLine.h"
#include "Restore.h"

namespace {

constexpr std::string_view kCommand = "clipboard-snapshot-restore";

struct Options {
  std::string pasteboardName = "CLIPBOARD";
  std::optional<std::size_t> item;
  bool foreground = false;
  std::string file;
};

int fail(int status, const std::string& message) { return vesk::cli::fail(kCommand, status, message); }

// The options to run with; nullopt with `status` set once --help, --version
// or a usage error has been printed.
std::optional<Options> parseOptions(int argc, char** argv, int& status) {
  Options options;
  const vesk::cli::Command command{
      kCommand,
      "Offers an item of the snapshot FILE on a clipboard again, every type with\n"
      "exactly its bytes, until another client takes the clipboard or SIGTERM or\n"
      "SIGINT arrive; from a detached child unless --foreground.",
      {
          {"pasteboard-name", "NAME",
           "the clipboard to offer it on: CLIPBOARD (the default), PRIMARY, or on X11 any selection",
           [&](std::string_view name) {
             options.pasteboardName = name;
             return true;
           }},
          {"item", "N", "the item to offer, 0 being the first; needed when FILE holds several",
           [&](std::string_view text) {
             std::size_t item = 0;
             const auto parsed = std::from_chars(text.data(), text.data() + text.size(), item);
             options.item = item;
             return !text.empty() && parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size();
           },
           "needs an item number (0 is the first)"},
          {"foreground", "", "serve from this process instead of a detached child",
           [&](std::string_view) {
             options.foreground = true;
             return true;
           }},
      }};
  vesk::cli::Invocation invocation = vesk::cli::parseCommandLine(command, argc, argv);
  status = invocation.status;
  if (!invocation.file) return std::nullopt;
  options.file = std::move(*invocation.file);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  int status = EX_OK;
  const auto options = parseOptions(argc, argv, status);
  if (!options) return status;
  // A reader that closes its end early is no reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    // Served from here on: the offers point into this snapshot's buffers.
    const vesk::ClipboardSnapshotHelperResponse response = vesk::readClipboardSnapshotFile(options->file);
    if (!response.snapshot) {
      if (response.failure) {
        return fail(EX_DATAERR,
                    options->file + " holds the failure code \"" + *response.failure + "\", not a snapshot");
      }
      return fail(EX_DATAERR, options->file + " holds no snapshot");
    }
    const auto& items = response.snapshot->items;
    vesk::restore::RestoreRequest request{options->pasteboardName, {}, options->foreground};
    if (options->item && *options->item >= items.size()) {
      return fail(EX_DATAERR, options->file + " has no item " + std::to_string(*options->item) + " (it has " +
                                  std::to_string(items.size()) + ")");
    }
    if (!options->item && items.size() > 1) {
      return fail(EX_DATAERR, options->file + " has " + std::to_string(items.size()) +
                                  " items and a clipboard holds one: choose with --item N (0 is the first)");
    }
    if (!items.empty()) {
      for (const auto& representation : items[options->item.value_or(0)].representations) {
        request.offers.push_back({representation.type, representation.data});
      }
    }
    return vesk::restore::restoreOnSystemClipboard(request);
  } catch (const vesk::ClipboardSnapshotFileError& error) {
    return fail(EX_NOINPUT, error.what());
  } catch (const vesk::platform::DecodingError& error) {
    return fail(EX_DATAERR, options->file + " is not a valid snapshot: " + error.what());
  } catch (const vesk::restore::RestoreRefusal& refusal) {
    return fail(refusal.status, refusal.message);
  } catch (const std::bad_alloc&) {
    return fail(EX_SOFTWARE, "out of memory");
  } catch (const std::system_error& error) {
    return fail(EX_SOFTWARE, error.what());
  }
}
