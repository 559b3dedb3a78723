#pragma once

// How clipboard-snapshot-history shows entries: their age and size in a few
// characters, their preview on one line that nothing in it can break or use
// to drive the terminal, cut to the terminal's width, and the lines that
// --format describes for pickers (fzf, rofi -dmenu, dmenu).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ClipboardHistory.h"
#include "ClipboardSnapshotWire.h"

namespace vesk::history {

// How long ago `copiedAt` was at `now` (both in milliseconds since the
// epoch), in its largest whole unit: "5s", "3m", "2h", "4d"; "0s" for a copy
// at or after `now`.
std::string ageText(std::int64_t copiedAt, std::int64_t now);

// The local time of `copiedAt`: "2027-01-04 20:30:05".
std::string timeText(std::int64_t copiedAt);

// "512 B", "1.0 KiB", "3.4 MiB", "2.0 GiB".
std::string sizeText(std::int64_t bytes);

// Text on one line that cannot drive a terminal: a backslash, a tab, a line
// feed and a carriage return become \\, \t, \n and \r, every other C0
// control and DEL \xNN, as the dump command escapes them, and the C1
// controls (U+0080 to U+009F) \u00NN. Bytes that are not UTF-8 become \xNN.
std::string oneLine(std::string_view text);

// The columns a terminal gives the UTF-8 text (wide characters take two,
// combining ones none).
std::size_t columnsOf(std::string_view text);

// The longest start of `text` that takes at most `columns` columns; when
// that is not all of it, the start that leaves room for "..." and then
// "...".
std::string cutToColumns(std::string_view text, std::size_t columns);

// What an entry without text shows instead: its types with their sizes, in
// the owner's order, "[image/png 1.0 MiB, image/bmp 3.0 MiB]".
std::string typesText(const std::vector<ClipboardHistoryType>& types);

// The one-line preview an entry is shown by: its text through oneLine, or,
// when it has none, `types` (typesText of its types).
std::string shownPreview(const ClipboardHistoryEntry& entry, const std::string& types);

// Whether an entry needs its types to be shown (it has no text preview).
inline bool showsTypes(const ClipboardHistoryEntry& entry) { return entry.preview.empty(); }

// A --format template: literal text with \t, \n and \\ read as escapes, and
// {{ and }} as braces, around placeholders.
class EntryFormat {
 public:
  enum class Field { id, age, time, selection, types, size, pinned, preview };

  // nullopt with `problem` set when the template names an unknown
  // placeholder, leaves one unclosed or holds an unknown escape.
  static std::optional<EntryFormat> parse(std::string_view text, std::string& problem);

  // Whether a placeholder is {preview}, which may need the entry's types.
  bool usesPreview() const;

  // The line for `entry` at `now`, without its record end; `preview` is its
  // shownPreview.
  std::string render(const ClipboardHistoryEntry& entry, std::int64_t now, const std::string& preview) const;

 private:
  std::vector<std::variant<std::string, Field>> pieces_;
};

// The default line of --null: the id, a tab and the preview, for fzf
// --read0 --with-nth 2.. and for reading the id back from the first field.
inline constexpr std::string_view kPickerFormat = "{id}\\t{preview}";

// The readable list: per entry its id, a * when pinned, its age, its number
// of types, its size and its preview, the columns aligned over `entries`;
// each line cut to `width` columns when there is one. `previews` holds each
// entry's shownPreview.
std::vector<std::string> listLines(const std::vector<ClipboardHistoryEntry>& entries,
                                   const std::vector<std::string>& previews, std::int64_t now,
                                   std::optional<std::size_t> width);

// The entries as a JSON array on one line, each
//   {"id":N,"copiedAt":MS,"selection":"...","pinned":B,"typeCount":N,
//    "byteCount":N,"preview":"...","previewType":"..."}
std::string entriesJson(const std::vector<ClipboardHistoryEntry>& entries);

}  // namespace vesk::history
