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
#include "JsonView.h"
#include "ReadableView.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kUsage = 64;
constexpr int kDataError = 65;
constexpr int kNoInput = 66;
constexpr int kSoftware = 70;
constexpr int kIoError = 74;

constexpr std::string_view kProgram = "clipboard-snapshot-dump";

int usage() {
  std::cerr << "usage: " << kProgram << " [--json] FILE\n";
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool optionsEnded = false;
  std::string path;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!optionsEnded && argument == "--json") {
      json = true;
    } else if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.starts_with("-") && argument != "-") {
      return usage();
    } else {
      path = argument;
      ++files;
    }
  }
  if (files != 1) return usage();

  try {
    const vesk::ClipboardSnapshotHelperResponse response = vesk::readClipboardSnapshotFile(path);
    if (json) {
      vesk::dump::writeJsonView(response, std::cout);
    } else {
      vesk::dump::writeReadableView(response, std::cout);
    }
    std::cout.flush();
    if (!std::cout) {
      std::cerr << kProgram << ": cannot write the output\n";
      return kIoError;
    }
    return kSuccess;
  } catch (const vesk::ClipboardSnapshotFileError& error) {
    std::cerr << kProgram << ": " << error.what() << '\n';
    return kNoInput;
  } catch (const vesk::platform::DecodingError& error) {
    std::cerr << kProgram << ": " << path << " is not a valid snapshot: " << error.what() << '\n';
    return kDataError;
  } catch (const std::bad_alloc&) {
    std::cerr << kProgram << ": out of memory reading " << path << '\n';
    return kSoftware;
  }
}
