/*
 * Maps the standard selection names, typed in any case, to their upper-case spelling and words a
 * note for other names.
 */
#include "ClipboardNames.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vesk::cli {
namespace {

constexpr std::array<std::string_view, 3> kStandardNames{"CLIPBOARD", "PRIMARY", "SECONDARY"};

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string standardClipboardName(std::string_view name) {
  for (std::string_view standard : kStandardNames) {
    if (equalIgnoringAsciiCase(name, standard)) return std::string(standard);
  }
  return std::string(name);
}

std::optional<std::string> uncommonClipboardNameNote(std::string_view name) {
  // The match is exact, so the name must already have gone through standardClipboardName: an
  // unmapped "primary" would get the note.
  if (std::find(kStandardNames.begin(), kStandardNames.end(), name) != kStandardNames.end()) return std::nullopt;
  return "note: \"" + std::string(name) +
         "\" is not CLIPBOARD, PRIMARY or SECONDARY; it is used as the name of an X11 selection of its own";
}

}  // namespace vesk::cli
