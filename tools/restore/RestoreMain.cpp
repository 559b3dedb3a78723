// clipboard-snapshot-restore [--pasteboard-name NAME] [--item N] [--type TYPE]... [--foreground] FILE
//
// Offers a snapshot's item on a clipboard again, every type (or those chosen
// with --type) with exactly its bytes, until another client takes the
// clipboard or SIGTERM/SIGINT arrive. FILE "-" is standard input, and a pipe
// is read whole. By default it returns as soon as it owns the clipboard and
// serves from a detached child. NAME clipboard, primary or secondary in any
// case means CLIPBOARD, PRIMARY or SECONDARY; any other name is an X11
// selection of its own, with a note on stderr once it is owned. Exit statuses
// follow sysexits: 0 restored (or cleared, for a snapshot without items); 64
// usage error (a terminal as standard input included); 65 not a restorable
// snapshot, or the item lacks a chosen type (one line on stderr says why); 66
// the file cannot be read; 69 no display or compositor, or the ownership did
// not take; 70 out of memory.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ClipboardNames.h"
#include "ClipboardSnapshotFile.h"
#include "CommandLine.h"
#include "Restore.h"
#include "ServingLifetime.h"
#include "SnapshotInput.h"

namespace {

constexpr std::string_view kCommand = "clipboard-snapshot-restore";

struct Options {
  std::string pasteboardName = "CLIPBOARD";
  std::optional<std::size_t> item;
  std::vector<std::string> types;  // empty: every type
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
      "SIGINT arrive; from a detached child unless --foreground. FILE - reads the\n"
      "snapshot from standard input.",
      {
          {"pasteboard-name", "NAME", "clipboard (the default), primary, secondary, or on X11 any selection",
           [&](std::string_view name) {
             options.pasteboardName = vesk::cli::standardClipboardName(name);
             return true;
           }},
          vesk::cli::itemOption("the item to offer, 0 being the first; needed when FILE holds several", options.item),
          {"type", "TYPE", "offer only this of the item's types; repeat it for more",
           [&](std::string_view type) {
             options.types.emplace_back(type);
             return true;
           },
           "needs a value", /*repeatable=*/true},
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
  // Before anything of ours is open: what is open now is the caller's.
  vesk::cli::recordInheritedDescriptors();
  int status = EX_OK;
  const auto options = parseOptions(argc, argv, status);
  if (!options) return status;
  if (vesk::cli::isTerminalInput(options->file)) {
    return fail(EX_USAGE, vesk::cli::kTerminalInputRefusal);
  }
  // A reader that closes its end early is no reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  vesk::cli::raiseDescriptorLimit();
  const std::string name = vesk::cli::inputName(options->file);
  try {
    // Served from here on: the offers point into this snapshot's buffers.
    const vesk::ClipboardSnapshotHelperResponse response = vesk::cli::readSnapshotInput(options->file);
    if (!response.snapshot) {
      if (response.failure) {
        return fail(EX_DATAERR, vesk::cli::holdsFailureMessage(name, *response.failure));
      }
      return fail(EX_DATAERR, name + " holds no snapshot");
    }
    const auto& items = response.snapshot->items;
    if (options->item && *options->item >= items.size()) {
      return fail(EX_DATAERR, vesk::cli::noSuchItemMessage(name, *options->item, items.size()));
    }
    if (!options->item && items.size() > 1) {
      return fail(EX_DATAERR, name + " has " + std::to_string(items.size()) +
                                  " items and a clipboard holds one: choose with --item N (0 is the first)");
    }
    if (items.empty() && !options->types.empty()) {
      return fail(EX_DATAERR, name + " has no items, so no type \"" + options->types.front() + "\"");
    }
    vesk::restore::RestoreRequest request{options->pasteboardName, {}, options->foreground, std::nullopt};
    if (!items.empty()) {
      const std::size_t index = options->item.value_or(0);
      const auto& item = items[index];
      const auto chosen = [&](const std::string& type) {
        return options->types.empty() ||
               std::find(options->types.begin(), options->types.end(), type) != options->types.end();
      };
      for (const std::string& type : options->types) {
        const auto& representations = item.representations;
        if (std::none_of(representations.begin(), representations.end(),
                         [&](const auto& representation) { return representation.type == type; })) {
          return fail(EX_DATAERR, vesk::cli::noSuchTypeMessage(name, index, item, type));
        }
      }
      for (const auto& representation : item.representations) {
        if (chosen(representation.type)) request.offers.push_back({representation.type, representation.data});
      }
    }
    // Wayland refuses any name but its two clipboards before anything is
    // owned, so a note that reaches the screen is always about X11.
    if (const auto note = vesk::cli::uncommonClipboardNameNote(options->pasteboardName)) {
      request.ownedNote = std::string(kCommand) + ": " + *note;
    }
    return vesk::restore::restoreOnSystemClipboard(request);
  } catch (const vesk::ClipboardSnapshotFileError& error) {
    return fail(EX_NOINPUT, error.what());
  } catch (const vesk::platform::DecodingError& error) {
    return fail(EX_DATAERR, name + " is not a valid snapshot: " + error.what());
  } catch (const vesk::restore::RestoreRefusal& refusal) {
    return fail(refusal.status, refusal.message);
  } catch (const std::bad_alloc&) {
    return fail(EX_SOFTWARE, "out of memory");
  } catch (const std::system_error& error) {
    return fail(EX_SOFTWARE, error.what());
  }
}
