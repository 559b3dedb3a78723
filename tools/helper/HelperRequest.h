#pragma once

// What save and keep ask of the helper, and how it is asked: the clipboard,
// the limits with their defaults (one place for both commands and their
// --help), the helper's argument list, where its private directory goes and
// what it writes there.

#include <string>
#include <vector>

namespace vesk::helper {

struct HelperRequest {
  // The standard name of clipboard, primary or secondary, or on X11 any
  // selection.
  std::string pasteboardName = "CLIPBOARD";
  // Counts of decimal digits, given to the helper as they are.
  std::string maximumItems = "16";
  std::string maximumTypes = "256";
  std::string maximumBytes = "67108864";  // 64 MiB
  // "omit" leaves out a type the owner refuses; "fail" gives the failure.
  std::string unreadableTypes = "omit";
  // Content a password manager marked secret is refused unless captured on
  // purpose.
  bool captureSensitive = false;
};

// The helper's arguments (without its own name) for `request`, the snapshot
// written to `output`.
std::vector<std::string> helperArguments(const HelperRequest& request, const std::string& output);

// Where a private directory for a run is made: TMPDIR, or /tmp when that is
// unset or empty.
std::string privateDirectoryParent();

// The name of the helper's file in its private directory.
const char* outputFileName();

// That file's path in `directory`.
std::string outputPathIn(const std::string& directory);

// What a command says when findHelper found no helper in the places it
// `searched`.
std::string notInstalledMessage(const std::vector<std::string>& searched);

}  // namespace vesk::helper
