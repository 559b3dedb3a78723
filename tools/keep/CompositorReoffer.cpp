/*
 * Decides whether a captured item is a reduced copy of the kept one: fewer types, each with the
 * bytes it had before, and exactly one of them not an X11 text target.
 */
#include "CompositorReoffer.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vesk::keep {
namespace {

// What an X11 bridge adds for text beside the MIME type it carries.
constexpr std::array<std::string_view, 4> kLegacyTextTargets{"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT"};

bool isLegacyText(std::string_view type) {
  return std::find(kLegacyTextTargets.begin(), kLegacyTextTargets.end(), type) != kLegacyTextTargets.end();
}

}  // namespace

bool isReducedReoffer(const KeptItem& kept, const KeptItem& captured) {
  const std::vector<platform::OfferedType> was = kept.offers();
  const std::vector<platform::OfferedType> now = captured.offers();
  // As many types as before, or more, is no reduction, even with equal bytes.
  if (now.empty() || now.size() >= was.size()) return false;
  std::size_t contentTypes = 0;
  for (const auto& representation : now) {
    if (!isLegacyText(representation.type)) ++contentTypes;
    const auto same = std::find_if(was.begin(), was.end(), [&](const auto& before) {
      return before.type == representation.type &&
             std::equal(before.data.begin(), before.data.end(), representation.data.begin(), representation.data.end());
    });
    if (same == was.end()) return false;
  }
  // From text/html, text/plain and UTF8_STRING, a capture of the last two counts one and passes;
  // UTF8_STRING alone counts none.
  return contentTypes == 1;
}

}  // namespace vesk::keep
