// clipboard-snapshot-dump [--json] [--item N] [--type TYPE] FILE
//
// Shows what a snapshot file holds: a readable view by default, JSON with
// --json; --item N limits either to that item. With --type T it writes the
// bytes of item N's (by default the first item's) first representation of
// type T alone, nothing added, for another program or a file. FILE "-" is
// standard input, and a pipe is read whole. Exit statuses follow sysexits: 0
// shown, 64 usage error (--type with --json, a terminal as standard input),
// 65 the file is not a valid snapshot (one line on stderr names the failing
// value), holds neither a snapshot nor a failure code, or lacks what --item
// or --type ask for, 66 the file cannot be read, 70 out of memory, 74 the
// output could not be written.

#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "ClipboardSnapshotFile.h"
#include "CommandLine.h"
#include "JsonView.h"
#include "ReadableView.h"
#include "SnapshotInput.h"

namespace {

constexpr std::string_view kCommand = "clipboard-snapshot-dump";

struct Options {
  bool json = false;
  std::optional<std::size_t> item;
  std::optional<std::string> type;
};

int fail(int status, const std::string& message) { return vesk::cli::fail(kCommand, status, message); }

// The bytes of item `index`'s first representation of `type`, alone.
int writeRepresentation(const vesk::ClipboardSnapshotWire::Item& item, std::size_t index, const std::string& type,
                        const std::string& name) {
  for (const auto& representation : item.representations) {
    if (representation.type != type) continue;
    std::cout.write(reinterpret_cast<const char*>(representation.data.data()),
                    static_cast<std::streamsize>(representation.data.size()));
    return EX_OK;
  }
  return fail(EX_DATAERR, vesk::cli::noSuchTypeMessage(name, index, item, type));
}

int show(const vesk::ClipboardSnapshotHelperResponse& response, const Options& options, const std::string& name) {
  if (!response.snapshot && !response.failure) {
    return fail(EX_DATAERR, name + " holds neither a snapshot nor a failure code");
  }
  if (!options.item && !options.type) {
    if (options.json) {
      vesk::dump::writeJsonView(response, std::cout);
    } else {
      vesk::dump::writeReadableView(response, std::cout);
    }
    return EX_OK;
  }
  if (!response.snapshot) {
    return fail(EX_DATAERR, vesk::cli::holdsFailureMessage(name, *response.failure));
  }
  const auto& items = response.snapshot->items;
  const std::size_t index = options.item.value_or(0);
  if (index >= items.size()) {
    return fail(EX_DATAERR, vesk::cli::noSuchItemMessage(name, index, items.size()));
  }
  if (options.type) return writeRepresentation(items[index], index, *options.type, name);
  if (options.json) {
    vesk::dump::writeJsonItem(items[index], std::cout);
  } else {
    vesk::dump::writeReadableView(response, std::cout, index);
  }
  return EX_OK;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const vesk::cli::Command command{
      kCommand,
      "Shows what the snapshot FILE holds: a readable view for people, or JSON.\n"
      "With --type, writes one representation's bytes alone instead, e.g.\n"
      "  clipboard-snapshot-dump --type image/png FILE > picture.png\n"
      "FILE - reads the snapshot from standard input.",
      {{"json", "", "show JSON for machines instead of the readable view",
        [&](std::string_view) {
          options.json = true;
          return true;
        }},
       vesk::cli::itemOption("only item N (0 is the first); with --type, the item to take it from", options.item),
       {"type", "TYPE", "write the bytes of the item's first representation of TYPE, nothing else",
        [&](std::string_view type) {
          options.type = type;
          return true;
        }}},
      /*namesUsageProblems=*/false};
  const vesk::cli::Invocation invocation = vesk::cli::parseCommandLine(command, argc, argv);
  if (!invocation.file) return invocation.status;
  const std::string& path = *invocation.file;
  if (options.type && options.json) {
    std::cerr << kCommand << ": --type writes the bytes alone and does not go with --json\n"
              << vesk::cli::usageLine(command) << '\n';
    return EX_USAGE;
  }
  if (vesk::cli::isTerminalInput(path)) {
    return fail(EX_USAGE, vesk::cli::kTerminalInputRefusal);
  }
  const std::string name = vesk::cli::inputName(path);

  try {
    const int status = show(vesk::cli::readSnapshotInput(path), options, name);
    if (status != EX_OK) return status;
    std::cout.flush();
    if (!std::cout) return fail(EX_IOERR, "cannot write the output");
    return EX_OK;
  } catch (const vesk::ClipboardSnapshotFileError& error) {
    return fail(EX_NOINPUT, error.what());
  } catch (const vesk::platform::DecodingError& error) {
    return fail(EX_DATAERR, name + " is not a valid snapshot: " + error.what());
  } catch (const std::bad_alloc&) {
    return fail(EX_SOFTWARE, "out of memory reading " + name);
  }
}
