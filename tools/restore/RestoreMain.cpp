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
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "ClipboardSnapshotFile.h"
#include "Restore.h"

namespace {

constexpr int kUsage = 64;
constexpr int kNotRestorable = 65;
constexpr int kNoInput = 66;
constexpr int kSoftware = 70;

constexpr std::string_view kProgram = "clipboard-snapshot-restore";

struct Options {
  std::string pasteboardName = "CLIPBOARD";
  std::optional<std::size_t> item;
  bool foreground = false;
  std::string file;
};

int fail(int status, const std::string& message) {
  std::cerr << kProgram << ": " << message << '\n';
  return status;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  const auto usage = [](const std::string& problem) {
    std::cerr << kProgram << ": " << problem << '\n'
              << "usage: " << kProgram << " [--pasteboard-name NAME] [--item N] [--foreground] FILE\n";
    return std::nullopt;
  };
  Options options;
  bool optionsEnded = false;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (optionsEnded || !argument.starts_with("-") || argument == "-") {
      options.file = argument;
      ++files;
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--foreground") {
      options.foreground = true;
    } else if (argument == "--pasteboard-name") {
      if (i + 1 >= argc) return usage("--pasteboard-name needs a value");
      options.pasteboardName = argv[++i];
    } else if (argument == "--item") {
      std::size_t item = 0;
      const std::string_view text = i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
      const auto parsed = std::from_chars(text.data(), text.data() + text.size(), item);
      if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) {
        return usage("--item needs an item number (0 is the first)");
      }
      options.item = item;
    } else {
      return usage("unknown option " + std::string(argument));
    }
  }
  if (files != 1) return usage("name exactly one FILE");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) return kUsage;
  // A reader that closes its end early is no reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    // Served from here on: the offers point into this snapshot's buffers.
    const vesk::ClipboardSnapshotHelperResponse response = vesk::readClipboardSnapshotFile(options->file);
    if (!response.snapshot) {
      if (response.failure) {
        return fail(kNotRestorable,
                    options->file + " holds the failure code \"" + *response.failure + "\", not a snapshot");
      }
      return fail(kNotRestorable, options->file + " holds no snapshot");
    }
    const auto& items = response.snapshot->items;
    vesk::restore::RestoreRequest request{options->pasteboardName, {}, options->foreground};
    if (options->item && *options->item >= items.size()) {
      return fail(kNotRestorable, options->file + " has no item " + std::to_string(*options->item) + " (it has " +
                                      std::to_string(items.size()) + ")");
    }
    if (!options->item && items.size() > 1) {
      return fail(kNotRestorable, options->file + " has " + std::to_string(items.size()) +
                                      " items and a clipboard holds one: choose with --item N (0 is the first)");
    }
    if (!items.empty()) {
      for (const auto& representation : items[options->item.value_or(0)].representations) {
        request.offers.push_back({representation.type, representation.data});
      }
    }
    return vesk::restore::restoreOnSystemClipboard(request);
  } catch (const vesk::ClipboardSnapshotFileError& error) {
    return fail(kNoInput, error.what());
  } catch (const vesk::platform::DecodingError& error) {
    return fail(kNotRestorable, options->file + " is not a valid snapshot: " + error.what());
  } catch (const vesk::restore::RestoreRefusal& refusal) {
    return fail(refusal.status, refusal.message);
  } catch (const std::bad_alloc&) {
    return fail(kSoftware, "out of memory");
  } catch (const std::system_error& error) {
    return fail(kSoftware, error.what());
  }
}
