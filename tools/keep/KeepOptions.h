#pragma once

// clipboard-snapshot-keep's command line.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::keep {

inline constexpr std::string_view kCommand = "clipboard-snapshot-keep";

struct KeepOptions {
  // Passed to the helper as they are, checked to be counts; the defaults are
  // clipboard-snapshot-save's.
  std::string maximumItems = "16";
  std::string maximumTypes = "256";
  std::string maximumBytes = "67108864";  // 64 MiB
  // PRIMARY is kept too, not only CLIPBOARD.
  bool primary = false;
  bool foreground = false;
};

// The options to run with; nullopt with `status` set once --help, --version
// or a usage error has been printed.
std::optional<KeepOptions> parseKeepOptions(int argc, char** argv, int& status);

}  // namespace vesk::keep
