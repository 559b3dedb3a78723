/*
 * Streams a snapshot response out as compact JSON, with the punctuation written by hand and the
 * JSON library used only for strings and integers. The writers nest: the whole view goes through
 * the snapshot writer to the item writer, and a single item enters at the item writer directly, so
 * both forms share one item layout. Payloads pass through the base64 writer a block at a time. No
 * state is kept between calls; everything goes to the caller's stream in order.
 */
#include "JsonView.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vesk::dump {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Input bytes encoded per block: a multiple of 3, so that only the last
// block of a payload can need padding.
constexpr std::size_t kBlockInput = 3 * 64 * 1024;

// Standard base64 (RFC 4648, section 4) with padding, written in blocks.
void writeBase64(const Bytes& bytes, std::ostream& out) {
  // Room for the text of one full block: 196608 input bytes become 262144 characters. Changing the
  // block size resizes it too, but the size must stay a multiple of 3 or padding would land in the
  // middle of a payload.
  std::array<char, kBlockInput / 3 * 4> text;
  const std::uint8_t* in = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t take = left < kBlockInput ? left : kBlockInput;
    // Equals `take` for every block but possibly the last, which may leave one or two bytes for
    // the padded group below. An empty payload never enters the loop and yields an empty string.
    const std::size_t whole = take / 3 * 3;
    char* o = text.data();
    for (std::size_t i = 0; i < whole; i += 3) {
      const unsigned group = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
      o[0] = kAlphabet[(group >> 18) & 0x3F];
      o[1] = kAlphabet[(group >> 12) & 0x3F];
      o[2] = kAlphabet[(group >> 6) & 0x3F];
      o[3] = kAlphabet[group & 0x3F];
      o += 4;
    }
    const std::size_t rest = take - whole;
    if (rest > 0) {
      // The missing low bytes count as zero. A lone byte 0x4D gives the group 0x4D0000, whose
      // first two sextets are 19 and 16, so the text is "TQ=="; with two bytes left the third
      // character carries data and only the last is '='.
      const unsigned group = (unsigned{in[whole]} << 16) | (rest == 2 ? unsigned{in[whole + 1]} << 8 : 0u);
      o[0] = kAlphabet[(group >> 18) & 0x3F];
      o[1] = kAlphabet[(group >> 12) & 0x3F];
      o[2] = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
      o[3] = '=';
      o += 4;
    }
    out.write(text.data(), o - text.data());
    in += take;
    left -= take;
  }
}

// Strings and numbers as the JSON library writes them, so that escaping
// and number forms stay its own.
void writeString(const std::string& text, std::ostream& out) { out << nlohmann::ordered_json(text).dump(); }
void writeNumber(std::int64_t value, std::ostream& out) { out << nlohmann::ordered_json(value).dump(); }

void writeItem(const ClipboardSnapshotWire::Item& item, std::ostream& out) {
  out << "{\"representations\":[";
  const auto& representations = item.representations;
  for (std::size_t j = 0; j < representations.size(); ++j) {
    if (j > 0) out << ',';
    out << "{\"type\":";
    writeString(representations[j].type, out);
    out << ",\"data\":\"";
    writeBase64(representations[j].data, out);
    out << "\"}";
  }
  out << "]}";
}

void writeSnapshot(const ClipboardSnapshotWire& snapshot, std::ostream& out) {
  out << "{\"sourceChangeCount\":";
  writeNumber(snapshot.sourceChangeCount, out);
  out << ",\"items\":[";
  for (std::size_t i = 0; i < snapshot.items.size(); ++i) {
    if (i > 0) out << ',';
    writeItem(snapshot.items[i], out);
  }
  out << "],\"typeCount\":";
  writeNumber(snapshot.typeCount, out);
  out << ",\"byteCount\":";
  writeNumber(snapshot.byteCount, out);
  out << '}';
}

}  // namespace

void writeJsonView(const ClipboardSnapshotHelperResponse& response, std::ostream& out) {
  out << '{';
  if (response.snapshot) {
    out << "\"snapshot\":";
    writeSnapshot(*response.snapshot, out);
  }
  if (response.failure) {
    // The comma belongs only between two fields: a failure alone gives {"failure":"..."}, and a
    // response with neither field gives {}.
    if (response.snapshot) out << ',';
    out << "\"failure\":";
    writeString(*response.failure, out);
  }
  out << "}\n";
}

void writeJsonItem(const ClipboardSnapshotWire::Item& item, std::ostream& out) {
  writeItem(item, out);
  out << '\n';
}

}  // namespace vesk::dump
