#pragma once

// clipboard-snapshot-keep's command line.

#include <optional>
#include <string>
#include <string_view>

#include "HelperRequest.h"

namespace vesk::keep {

inline constexpr std::string_view kCommand = "clipboard-snapshot-keep";

struct KeepOptions {
  // The limits, checked to be counts, with clipboard-snapshot-save's
  // defaults; the clipboard's name is set for each one kept, and unreadable
  // types are left out and secrets refused.
  helper::HelperRequest request;
  // PRIMARY is kept too, not only CLIPBOARD.
  bool primary = false;
  bool foreground = false;
};

// The options to run with; nullopt with `status` set once --help, --version
// or a usage error has been printed.
std::optional<KeepOptions> parseKeepOptions(int argc, char** argv, int& status);

}  // namespace vesk::keep
