/*
 * Turns history entries into text for a terminal, a picker or a JSON reader. Text from an entry
 * passes through oneLine, which decodes it with characterAt and escapes what could break the line;
 * columnsOf and cutToColumns step through text with the same decoder, so measuring and cutting
 * agree on where a character ends. A caller first builds each entry's preview with typesText and
 * shownPreview, then hands it to listLines or EntryFormat::render, which insert it as it stands.
 * entriesJson takes the stored preview instead and leaves the escaping to the JSON library.
 */
#include "EntryText.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace vesk::history {
namespace {

// The callers pass at most 0xFF, so the result is four characters and a terminating null, well
// within the buffer.
void appendHex(std::string& out, unsigned byte) {
  std::array<char, 8> code{};
  std::snprintf(code.data(), code.size(), "\\x%02x", byte);
  out += code.data();
}

// One UTF-8 character at the start of `text`: its code point and length, or
// nullopt when the bytes there are not one (cut short, overlong, a surrogate,
// beyond U+10FFFF).
struct Character {
  char32_t codePoint;
  std::size_t length;
};
// `text` must not be empty, since its first byte is read at once. The lead byte gives the length
// and the top bits, and each following byte adds six more: C3 A9 starts with 3, then (3 << 6) |
// 0x29 = 0xE9, a character of length 2.
std::optional<Character> characterAt(std::string_view text) {
  // Goes through unsigned char because a plain char may be signed, and a byte from 0x80 up would
  // then compare as a huge unsigned value.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  if (lead < 0x80) return Character{lead, 1};
  std::size_t length = 0;
  char32_t codePoint = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, smallest = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a character.
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  // `smallest` catches overlong forms: C0 80 decodes to 0, which is below 0x80 and belongs in one
  // byte.
  if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return std::nullopt;
  }
  return Character{codePoint, length};
}

// What a terminal gives one character: wcwidth in a UTF-8 locale of this
// thread's own, whatever the process's locale is; one column where there is
// no such locale or the character has no width of its own.
std::size_t columnsOfCharacter(char32_t codePoint) {
  // Printable ASCII is answered without touching the thread's locale.
  if (codePoint >= 0x20 && codePoint < 0x7F) return 1;
  // Made once, on the first character that needs it, and kept for the life of the process. If that
  // fails, the null result is kept too, and every later call gives one column.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return 1;
  // uselocale affects the calling thread alone. The previous locale has to come back right after
  // wcwidth, or later locale-dependent calls in this thread would run under this one.
  const locale_t previous = ::uselocale(utf8);
  const int width = ::wcwidth(static_cast<wchar_t>(codePoint));
  ::uselocale(previous);
  // wcwidth gives -1 for a character that is not printable; cast directly, it would become an
  // enormous width.
  return width < 0 ? 1 : static_cast<std::size_t>(width);
}

// Counts bytes, which match columns only for ASCII text. Text already at or over `width` comes
// back uncut, and that test also keeps the subtraction from wrapping around.
std::string padLeft(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
std::string padRight(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string typeCountText(std::int64_t count) { return std::to_string(count) + (count == 1 ? " type" : " types"); }

// parse looks names up here by exact spelling. A new field also needs a case in render's switch
// and a mention in parse's message about unknown placeholders, which lists the names separately.
constexpr std::array<std::pair<std::string_view, EntryFormat::Field>, 8> kFields{{
    {"id", EntryFormat::Field::id},
    {"age", EntryFormat::Field::age},
    {"time", EntryFormat::Field::time},
    {"selection", EntryFormat::Field::selection},
    {"types", EntryFormat::Field::types},
    {"size", EntryFormat::Field::size},
    {"pinned", EntryFormat::Field::pinned},
    {"preview", EntryFormat::Field::preview},
}};

}  // namespace

// Each division drops the remainder, so an age is never rounded up: a difference of 7199000 ms is
// 7199 seconds, below 86400, and 7199 / 3600 gives "1h".
std::string ageText(std::int64_t copiedAt, std::int64_t now) {
  const std::int64_t seconds = now > copiedAt ? (now - copiedAt) / 1000 : 0;
  if (seconds < 60) return std::to_string(seconds) + "s";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m";
  if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
  return std::to_string(seconds / 86400) + "d";
}

// Adding 999 before dividing makes negative times round away from zero: -1500 ms gives -(2499 /
// 1000) = -2, where plain division would give -1.
std::string timeText(std::int64_t copiedAt) {
  // Whole seconds, rounded down also before the epoch.
  const std::int64_t seconds = copiedAt >= 0 ? copiedAt / 1000 : -((-copiedAt + 999) / 1000);
  const auto moment = static_cast<std::time_t>(seconds);
  std::tm local{};
  // localtime_r fails when the year does not fit its result; the bare number of seconds is shown
  // then.
  if (::localtime_r(&moment, &local) == nullptr) return std::to_string(seconds);
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text.data(), length);
}

// 1536 bytes give "1.5 KiB". 1048575 bytes are 1023.999 KiB, which one decimal would print as
// 1024.0, so the loop divides once more and the result is "1.0 MiB". PiB is the last unit, and
// larger values simply grow in it.
std::string sizeText(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 5> kUnits{"KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The next unit as soon as this one's value would round to 1024.0.
  while (value >= 1023.95 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
  return text.data();
}

// Each turn removes at least one byte from the front, so the loop ends on any input.
std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto character = characterAt(text);
    if (!character) {
      // Only one byte is given up, so decoding resumes at the very next one: E2 followed by "A"
      // becomes \xe2 and then A, and the letter is not lost.
      appendHex(out, static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = character->codePoint;
    // Doubling the backslash keeps the output unambiguous: a typed backslash and n come out as
    // \\n, a real line feed as \n.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      appendHex(out, static_cast<unsigned>(c));
    } else if (c >= 0x80 && c <= 0x9F) {
      // C1 controls are valid UTF-8 of two bytes, yet a terminal may obey them as it does an
      // escape sequence, so they are not copied through.
      std::array<char, 8> code{};
      std::snprintf(code.data(), code.size(), "\\u%04x", static_cast<unsigned>(c));
      out += code.data();
    } else {
      out.append(text.substr(0, character->length));
    }
    text.remove_prefix(character->length);
  }
  return out;
}

// A byte that is not UTF-8 counts as one column, the same as in cutToColumns.
std::size_t columnsOf(std::string_view text) {
  std::size_t columns = 0;
  while (!text.empty()) {
    const auto character = characterAt(text);
    columns += character ? columnsOfCharacter(character->codePoint) : 1;
    text.remove_prefix(character ? character->length : 1);
  }
  return columns;
}

// With 6 columns "abcdefgh" has room for 3 and becomes "abc...". With 3 columns or fewer there is
// no space for text and dots together, so the text is cut without them.
std::string cutToColumns(std::string_view text, std::size_t columns) {
  if (columnsOf(text) <= columns) return std::string(text);
  const std::string_view ellipsis = "...";
  const std::size_t room = columns > ellipsis.size() ? columns - ellipsis.size() : columns;
  std::size_t used = 0;
  std::size_t kept = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto character = characterAt(rest);
    const std::size_t width = character ? columnsOfCharacter(character->codePoint) : 1;
    const std::size_t length = character ? character->length : 1;
    // A wide character that would cross the limit is left out whole, so the result can be a column
    // short. Characters of no width still fit once the room is used up, which keeps combining
    // marks with their base.
    if (used + width > room) break;
    used += width;
    kept += length;
    rest.remove_prefix(length);
  }
  std::string out(text.substr(0, kept));
  if (columns > ellipsis.size()) out += ellipsis;
  return out;
}

std::string typesText(const std::vector<ClipboardHistoryType>& types) {
  std::string out = "[";
  for (const ClipboardHistoryType& type : types) {
    // A size of 1 means only the opening bracket is there, so no comma precedes the first type.
    if (out.size() > 1) out += ", ";
    out += oneLine(type.type) + " " + sizeText(type.size);
  }
  if (types.empty()) out += "no types";
  return out + "]";
}

// `types` has been through oneLine inside typesText; escaping it again would double its
// backslashes.
std::string shownPreview(const ClipboardHistoryEntry& entry, const std::string& types) {
  return showsTypes(entry) ? types : oneLine(entry.preview);
}

// Literal characters gather in `literal` until a placeholder or the end closes the run:
// {id}\t{preview} becomes the id field, a tab and the preview field.
std::optional<EntryFormat> EntryFormat::parse(std::string_view text, std::string& problem) {
  EntryFormat format;
  std::string literal;
  const auto flush = [&] {
    if (!literal.empty()) format.pieces_.emplace_back(std::move(literal));
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The null stands for the end of the template, so a trailing backslash is refused as an
    // unknown escape.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\\') {
      if (next == 't') {
        literal += '\t';
      } else if (next == 'n') {
        literal += '\n';
      } else if (next == '\\') {
        literal += '\\';
      } else {
        problem = "--format knows the escapes \\t, \\n and \\\\, not \\";
        if (next != '\0') problem += next;
        return std::nullopt;
      }
      ++i;
    } else if (c == '{' && next == '{') {
      // Doubled braces are tested before single ones. In {{id} the first two give a literal brace,
      // and the last is then refused as having no partner.
      literal += '{';
      ++i;
    } else if (c == '}' && next == '}') {
      literal += '}';
      ++i;
    } else if (c == '{') {
      const std::size_t close = text.find('}', i);
      if (close == std::string_view::npos) {
        problem = "--format has a { without its }; {{ writes one";
        return std::nullopt;
      }
      // The name is compared as written, with no trimming, so { id} is unknown.
      const std::string_view name = text.substr(i + 1, close - i - 1);
      const auto field =
          std::find_if(kFields.begin(), kFields.end(), [&](const auto& known) { return known.first == name; });
      if (field == kFields.end()) {
        problem = "--format has no placeholder {" + std::string(name) +
                  "}; there are {id} {age} {time} {selection} {types} {size} {pinned} {preview}";
        return std::nullopt;
      }
      flush();
      format.pieces_.emplace_back(field->second);
      // Leaves `i` on the closing brace; the loop's own step moves past it.
      i = close;
    } else if (c == '}') {
      problem = "--format has a } without its {; }} writes one";
      return std::nullopt;
    } else {
      literal += c;
    }
  }
  flush();
  return format;
}

bool EntryFormat::usesPreview() const {
  return std::any_of(pieces_.begin(), pieces_.end(), [](const auto& piece) {
    return std::holds_alternative<Field>(piece) && std::get<Field>(piece) == Field::preview;
  });
}

// `preview` is inserted unescaped, so it must already be on one line, whereas the selection is
// escaped here. Literal pieces may hold tabs and line feeds by design.
std::string EntryFormat::render(const ClipboardHistoryEntry& entry, std::int64_t now,
                                const std::string& preview) const {
  std::string out;
  for (const auto& piece : pieces_) {
    if (const auto* literal = std::get_if<std::string>(&piece)) {
      out += *literal;
      continue;
    }
    switch (std::get<Field>(piece)) {
      case Field::id:
        out += std::to_string(entry.id);
        break;
      case Field::age:
        out += ageText(entry.copiedAt, now);
        break;
      case Field::time:
        out += timeText(entry.copiedAt);
        break;
      case Field::selection:
        out += oneLine(entry.selection);
        break;
      case Field::types:
        out += std::to_string(entry.typeCount);
        break;
      case Field::size:
        out += sizeText(entry.byteCount);
        break;
      case Field::pinned:
        // An unpinned entry adds nothing, but the separators around the field remain, so field
        // positions hold.
        if (entry.pinned) out += "pinned";
        break;
      case Field::preview:
        out += preview;
        break;
    }
  }
  return out;
}

// `previews` must have an element for each entry, in the same order; the index is not checked. The
// first pass formats the cells and finds the widest of each column, the second pads them: ids 7
// and 12 give " 7" and "12".
std::vector<std::string> listLines(const std::vector<ClipboardHistoryEntry>& entries,
                                   const std::vector<std::string>& previews, std::int64_t now,
                                   std::optional<std::size_t> width) {
  struct Columns {
    std::string id, age, types, size;
  };
  std::vector<Columns> rows;
  std::array<std::size_t, 4> widths{};
  for (const ClipboardHistoryEntry& entry : entries) {
    Columns row{std::to_string(entry.id), ageText(entry.copiedAt, now), typeCountText(entry.typeCount),
                sizeText(entry.byteCount)};
    widths[0] = std::max(widths[0], row.id.size());
    widths[1] = std::max(widths[1], row.age.size());
    widths[2] = std::max(widths[2], row.types.size());
    widths[3] = std::max(widths[3], row.size.size());
    rows.push_back(std::move(row));
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The pin mark takes two characters either way, so the later columns stay aligned.
    std::string line = padLeft(rows[i].id, widths[0]) + (entries[i].pinned ? " *" : "  ") + "  " +
                       padLeft(rows[i].age, widths[1]) + "  " + padRight(rows[i].types, widths[2]) + "  " +
                       padLeft(rows[i].size, widths[3]) + "  " + previews[i];
    lines.push_back(width ? cutToColumns(line, *width) : std::move(line));
  }
  return lines;
}

std::string entriesJson(const std::vector<ClipboardHistoryEntry>& entries) {
  // The ordered type keeps the keys as inserted; the default json type would sort them. No entries
  // give [].
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const ClipboardHistoryEntry& entry : entries) {
    array.push_back({{"id", entry.id},
                     {"copiedAt", entry.copiedAt},
                     {"selection", entry.selection},
                     {"pinned", entry.pinned},
                     {"typeCount", entry.typeCount},
                     {"byteCount", entry.byteCount},
                     {"preview", entry.preview},
                     {"previewType", entry.previewType}});
  }
  // A preview is UTF-8 by the reader's word; anything else is replaced
  // rather than ending the output.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vesk::history
