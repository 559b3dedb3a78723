#include "X11TypedTargets.h"

#include <algorithm>
#include <array>

namespace vesk::platform::x11 {
namespace {

struct Row {
  std::string_view target;
  TargetTyping typing;
};

// The ICCCM's table of targets, each with the type its answer has, and the
// format of that type from the ICCCM's table of types (ATOM, BITMAP,
// COLORMAP, DRAWABLE, INTEGER, PIXEL, PIXMAP, SPAN and WINDOW are lists of
// 32-bit items; the string types are 8-bit).
constexpr std::array<Row, 31> kTable{{
    {"ADOBE_PORTABLE_DOCUMENT_FORMAT", {"STRING", 8}},
    {"APPLE_PICT", {"APPLE_PICT", 8}},
    {"BACKGROUND", {"PIXEL", 32}},
    {"BITMAP", {"BITMAP", 32}},
    {"CHARACTER_POSITION", {"SPAN", 32}},
    {"CLASS", {kEncodingType, 8}},
    {"CLIENT_WINDOW", {"WINDOW", 32}},
    {"COLORMAP", {"COLORMAP", 32}},
    {"COLUMN_NUMBER", {"SPAN", 32}},
    {"COMPOUND_TEXT", {"COMPOUND_TEXT", 8}},
    {"C_STRING", {"C_STRING", 8}},
    {"DRAWABLE", {"DRAWABLE", 32}},
    {"ENCAPSULATED_POSTSCRIPT", {"STRING", 8}},
    {"ENCAPSULATED_POSTSCRIPT_INTERCHANGE", {"STRING", 8}},
    {"FILE_NAME", {kEncodingType, 8}},
    {"FOREGROUND", {"PIXEL", 32}},
    {"HOST_NAME", {kEncodingType, 8}},
    {"LENGTH", {"INTEGER", 32}},
    {"LINE_NUMBER", {"SPAN", 32}},
    {"LIST_LENGTH", {"INTEGER", 32}},
    {"MODULE", {kEncodingType, 8}},
    {"NAME", {kEncodingType, 8}},
    {"ODIF", {kEncodingType, 8}},
    {"OWNER_OS", {kEncodingType, 8}},
    {"PIXMAP", {"DRAWABLE", 32}},
    {"POSTSCRIPT", {"STRING", 8}},
    {"PROCEDURE", {kEncodingType, 8}},
    {"STRING", {"STRING", 8}},
    {"TEXT", {kEncodingType, 8}},
    {"USER", {kEncodingType, 8}},
    // Not in the ICCCM's table, but typed so by the convention that added it.
    {"UTF8_STRING", {"UTF8_STRING", 8}},
}};

constexpr bool sortedByTarget() {
  for (std::size_t i = 1; i < kTable.size(); ++i) {
    if (!(kTable[i - 1].target < kTable[i].target)) return false;
  }
  return true;
}

}  // namespace

std::optional<TargetTyping> icccmTyping(std::string_view target) {
  static_assert(sortedByTarget(), "looked up by binary search");
  const auto found = std::lower_bound(kTable.begin(), kTable.end(), target,
                                      [](const Row& row, std::string_view name) { return row.target < name; });
  if (found == kTable.end() || found->target != target) return std::nullopt;
  return found->typing;
}

bool isValidUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The sequence's length, the smallest code point that needs it (no
    // overlong forms) and the lead byte's bits of the code point.
    struct Form {
      std::size_t length;
      std::uint32_t least;
      std::uint32_t point;
    };
    Form form{};
    if ((lead & 0xE0) == 0xC0) {
      form = {2, 0x80, lead & 0x1Fu};
    } else if ((lead & 0xF0) == 0xE0) {
      form = {3, 0x800, lead & 0x0Fu};
    } else if ((lead & 0xF8) == 0xF0) {
      form = {4, 0x10000, lead & 0x07u};
    } else {
      return false;
    }
    const std::size_t length = form.length;
    std::uint32_t point = form.point;
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      point = (point << 6) | (bytes[i + k] & 0x3Fu);
    }
    if (point < form.least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string_view textEncodingType(std::span<const std::uint8_t> bytes) {
  return isValidUtf8(bytes) ? "UTF8_STRING" : "STRING";
}

}  // namespace vesk::platform::x11
