#pragma once

// clipboard-snapshot-save's command line.

#include <optional>
#include <string>
#include <string_view>

#include "HelperRequest.h"

namespace vesk::save {

inline constexpr std::string_view kCommand = "clipboard-snapshot-save";

// What the helper is asked (the limits checked to be counts, the name the
// standard one for clipboard, primary, secondary in any case), and how the
// run and its file are handled.
struct SaveOptions : helper::HelperRequest {
  int deadlineSeconds = 60;
  bool force = false;
  std::string file;  // "-" is standard output

  bool toStandardOutput() const { return file == "-"; }
};

// The options to run with; nullopt with `status` set once --help, --version
// or a usage error has been printed.
std::optional<SaveOptions> parseSaveOptions(int argc, char** argv, int& status);

}  // namespace vesk::save
