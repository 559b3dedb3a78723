// clipboard-snapshot-dump [--json] FILE
//
// Shows what a snapshot file holds: a readable view by default, JSON with
// --json. Exit statuses follow sysexits: 0 shown, 64 usage error, 65 the file
// is not a valid snapshot (one line on stderr names the failing value), 66 the
// file cannot be read, 74 the output could not be written.

#include <iostream>
#include <new>
#include <string>
#include <string_view>

#include "ClipboardSnapshotFile.h"
#include "CommandLine.h"
#include "JsonView.h"
#include "ReadableView.h"

namespace {

constexpr std::string_view kCommand = "clipboard-snapshot-dump";

}  // namespace

int main(int argc, char** argv) {
  using vesk::cli::fail;
  bool json = false;
  const vesk::cli::Command command{kCommand,
                                   "Shows what the snapshot FILE holds: a readable view for people, or JSON.",
                                   {{"json", "", "show JSON for machines instead of the readable view",
                                     [&](std::string_view) {
                                       json = true;
                                       return true;
                                     }}},
                                   /*namesUsageProblems=*/false};
  const vesk::cli::Invocation invocation = vesk::cli::parseCommandLine(command, argc, argv);
  if (!invocation.file) return invocation.status;
  const std::string& path = *invocation.file;

  try {
    const vesk::ClipboardSnapshotHelperResponse response = vesk::readClipboardSnapshotFile(path);
    if (json) {
      vesk::dump::writeJsonView(response, std::cout);
    } else {
      vesk::dump::writeReadableView(response, std::cout);
    }
    std::cout.flush();
    if (!std::cout) return fail(kCommand, EX_IOERR, "cannot write the output");
    return EX_OK;
  } catch (const vesk::ClipboardSnapshotFileError& error) {
    return fail(kCommand, EX_NOINPUT, error.what());
  } catch (const vesk::platform::DecodingError& error) {
    return fail(kCommand, EX_DATAERR, path + " is not a valid snapshot: " + error.what());
  } catch (const std::bad_alloc&) {
    return fail(kCommand, EX_SOFTWARE, "out of memory reading " + path);
  }
}
