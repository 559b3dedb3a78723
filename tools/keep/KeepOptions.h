#pragma once

// clipboard-snapshot-keep's command line.

#include <optional>
#include <string>
#include <string_view>

#include "HelperRequest.h"
#include "HistoryStore.h"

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

  // The clipboard history, off unless asked: every content kept of
  // CLIPBOARD is recorded (--history), and of PRIMARY with
  // --history-primary, which keeps PRIMARY too. Every --history-* option
  // turns it on.
  struct History {
    bool clipboard = false;
    bool primary = false;
    // --history-file made absolute (a detached keeper leaves its working
    // directory), or the default; empty when there is none.
    std::string path;
    history::Retention retention;
  } history;
};

// The options to run with; nullopt with `status` set once --help, --version
// or a usage error has been printed.
std::optional<KeepOptions> parseKeepOptions(int argc, char** argv, int& status);

}  // namespace vesk::keep
