#include "ReadableView.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "plist/Utf8.h"

namespace vesk::dump {

namespace {

constexpr std::size_t kPreviewBytes = 64;

// Types whose bytes are text: MIME text, the X11 text targets and the
// platform's plain-text identifiers.
bool isTextType(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kTextTypes{
      "UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT", "public.utf8-plain-text", "public.plain-text", "public.text"};
  if (type.starts_with("text/")) return true;
  for (const std::string_view text : kTextTypes) {
    if (type == text) return true;
  }
  return false;
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Text with control characters, quotes and backslashes escaped, so that
// nothing in a file can break the layout or drive the terminal.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// The first bytes as quoted text, or nothing when they are not valid UTF-8
// (then the preview falls back to hex).
std::optional<std::string> textPreview(const Bytes& data) {
  std::size_t cut = std::min(data.size(), kPreviewBytes);
  // Never split a character: step back over continuation bytes.
  while (cut < data.size() && cut > 0 && (data[cut] & 0xC0) == 0x80) --cut;
  const std::string_view prefix(reinterpret_cast<const char*>(data.data()), cut);
  if (!platform::utf16FromUtf8(prefix)) return std::nullopt;
  std::string out = "\"";
  out += escaped(prefix);
  out += '"';
  if (cut < data.size()) out += "...";
  return out;
}

std::string hexPreview(const Bytes& data) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t shown = std::min(data.size(), kPreviewBytes / 4);
  std::string out;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ' ';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0xF];
  }
  if (shown < data.size()) out += " ...";
  return out;
}

std::string preview(const ClipboardSnapshotWire::Item::Representation& representation) {
  if (representation.data.empty()) return "(empty)";
  if (isTextType(representation.type)) {
    if (auto text = textPreview(representation.data)) return "text " + *text;
  }
  return "hex " + hexPreview(representation.data);
}

// Password managers mark what they copy with this type; "secret" asks
// clipboard history tools to keep away from it.
constexpr std::string_view kPasswordManagerHint = "x-kde-passwordManagerHint";

// The mark's value, as short UTF-8 text or else in hex.
std::string markValue(const Bytes& data) {
  if (data.empty()) return "(empty)";
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (data.size() <= kPreviewBytes && platform::utf16FromUtf8(text)) return escaped(text);
  return "hex " + hexPreview(data);
}

}  // namespace

void writeReadableView(const ClipboardSnapshotHelperResponse& response, std::ostream& out,
                       std::optional<std::size_t> onlyItem) {
  if (response.snapshot) {
    const ClipboardSnapshotWire& snapshot = *response.snapshot;
    out << "snapshot of change count " << snapshot.sourceChangeCount << ": "
        << plural(snapshot.items.size(), "item", "items") << "\n";
    for (std::size_t i = 0; i < snapshot.items.size(); ++i) {
      if (onlyItem && i != *onlyItem) continue;
      const auto& representations = snapshot.items[i].representations;
      out << "  item " << i << ": " << plural(representations.size(), "representation", "representations") << "\n";
      // A consumer should know before restoring it that the item is a password.
      const auto mark = std::find_if(representations.begin(), representations.end(), [](const auto& representation) {
        return representation.type == kPasswordManagerHint;
      });
      if (mark != representations.end()) {
        out << "    marked by a password manager: " << markValue(mark->data) << " (" << kPasswordManagerHint << ")\n";
      }
      for (const auto& representation : representations) {
        out << "    " << escaped(representation.type) << "  " << plural(representation.data.size(), "byte", "bytes")
            << "  " << preview(representation) << "\n";
      }
    }
    out << "  type count " << snapshot.typeCount << ", byte count " << snapshot.byteCount << "\n";
  }
  if (response.failure) out << "failure: " << escaped(*response.failure) << "\n";
}

}  // namespace vesk::dump
