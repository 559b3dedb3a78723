#pragma once

// What a restore offers, and how it fails before serving.

#include <optional>
#include <string>
#include <vector>

#include "ClipboardOwner.h"

namespace vesk::restore {

struct RestoreRequest {
  std::string pasteboardName;
  std::vector<platform::OfferedType> offers;  // empty: clear the clipboard
  bool foreground = false;
  // A line for standard error once the clipboard is owned (and before a
  // detached child lets go of standard error), not before: a refusal stays
  // the one line that explains it.
  std::optional<std::string> ownedNote;
};

// The exit status (see cli/ExitStatus.h) and the one line for standard error.
struct RestoreRefusal {
  int status;
  std::string message;
};

}  // namespace vesk::restore
