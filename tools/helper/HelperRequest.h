#pragma once

// What save and keep ask of the helper, and how it is asked: the clipboard,
// the limits with their defaults (one place for both commands and their
// --help), the helper's argument list, where its private directory goes and
// what it writes there.

#include <optional>
#include <string>
#include <vector>

#include "Deadline.h"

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

// Where a private directory for a run is made: TMPDIR when it is set and not
// empty; else XDG_RUNTIME_DIR when it is usable, that is an absolute path to a
// directory (not a link) owned by the effective user with mode 0700, as a
// login manager makes it (a per-user tmpfs where logind makes it, so that
// clipboard content never reaches a disk); else /tmp, as for any
// program's temporary files, the private directory being 0700 there too.
std::string privateDirectoryParent();

// The name of the helper's file in its private directory.
const char* outputFileName();

// That file's path in `directory`.
std::string outputPathIn(const std::string& directory);

// Why a capture of `request` gave the failure code `code`, in words that
// follow the code on a command's line, where the code alone leaves people
// guessing; nullopt for the other codes. For `empty-item` the clipboard is
// listed once more by `deadline`, to tell an owner that lists no types from
// one that refuses to list them (on X11, a refused TARGETS), which is what
// Xwayland's bridge on some compositors does while a Wayland window has
// focus: that likely cause is named where the session reads X11 although a
// Wayland compositor is named.
std::optional<std::string> failureCause(const std::string& code, const HelperRequest& request,
                                        platform::Deadline deadline);

// What a command says when findHelper found no helper in the places it
// `searched`.
std::string notInstalledMessage(const std::vector<std::string>& searched);

}  // namespace vesk::helper
