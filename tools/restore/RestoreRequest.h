#pragma once

// What a restore offers, and how it fails before serving.

#include <string>
#include <vector>

#include "ClipboardOwner.h"

namespace vesk::restore {

struct RestoreRequest {
  std::string pasteboardName;
  std::vector<platform::OfferedType> offers;  // empty: clear the clipboard
  bool foreground = false;
};

// The exit status (see cli/ExitStatus.h) and the one line for standard error.
struct RestoreRefusal {
  int status;
  std::string message;
};

}  // namespace vesk::restore
