#pragma once

// The clipboards people name: "clipboard", "primary" and "secondary" in any
// case mean the standard selections, because nobody types "PRIMARY" and an
// X11 selection literally named "primary" is one no application reads.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::cli {

// CLIPBOARD, PRIMARY or SECONDARY for those names in any case; any other name
// unchanged.
std::string standardClipboardName(std::string_view name);

// For a name that is none of the standard three (after the mapping above), the
// one line that says so, for sessions where X11 takes any name as a selection
// of its own; nullopt for a standard name.
std::optional<std::string> uncommonClipboardNameNote(std::string_view name);

}  // namespace vesk::cli
