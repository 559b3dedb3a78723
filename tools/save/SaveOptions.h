#pragma once

// clipboard-snapshot-save's command line.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::save {

inline constexpr std::string_view kCommand = "clipboard-snapshot-save";

struct SaveOptions {
  // Passed to the helper as they are; the limits are checked to be counts,
  // the name is the standard one for clipboard, primary, secondary in any case.
  std::string pasteboardName = "CLIPBOARD";
  std::string maximumItems = "16";
  std::string maximumTypes = "256";
  std::string maximumBytes = "67108864";  // 64 MiB
  std::string unreadableTypes = "omit";   // or "fail"
  // Content a password manager marked secret is refused unless allowed.
  bool allowSensitive = false;
  int deadlineSeconds = 60;
  bool force = false;
  std::string file;  // "-" is standard output

  bool toStandardOutput() const { return file == "-"; }
};

// The options to run with; nullopt with `status` set once --help, --version
// or a usage error has been printed.
std::optional<SaveOptions> parseSaveOptions(int argc, char** argv, int& status);

}  // namespace vesk::save
