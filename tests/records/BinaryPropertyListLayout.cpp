/*
 * Takes a binary property list apart into its raw objects, so that tests can look at markers,
 * counts and widths. readLayout reads the field sizes and the offset table's place from the
 * 32-byte trailer, then follows the table in order and has readObject cut each object into header
 * and payload. References inside arrays and dictionaries stay undecoded in the payload. The
 * lookups on Layout scan those objects and return references or pointers into the vector, valid
 * only while the Layout lives and its objects are left unchanged.
 */
#include "BinaryPropertyListLayout.h"

#include <stdexcept>

namespace vesk::testing {
namespace {

std::uint64_t bigEndian(const Bytes& file, std::size_t at, unsigned width) {
  if (at + width > file.size()) throw std::runtime_error("read past the end at " + std::to_string(at));
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | file[at + i];
  return value;
}

Bytes slice(const Bytes& file, std::size_t from, std::size_t length) {
  if (from + length > file.size()) throw std::runtime_error("object runs past the end");
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
               file.begin() + static_cast<std::ptrdiff_t>(from + length));
}

LayoutObject readObject(const Bytes& file, std::size_t at, unsigned referenceSize) {
  LayoutObject object;
  object.marker = file.at(at);
  const unsigned kind = object.marker >> 4;
  const unsigned low = object.marker & 0x0F;
  std::size_t position = at + 1;
  // The low nibble of an integer is the power of two of its byte count, so 0x12 means 1 << 2 = 4
  // payload bytes. Integers return early because they have no extended count form.
  if (kind == 0x1) {
    object.count = 1u << low;
    object.header = slice(file, at, 1);
    object.payload = slice(file, position, object.count);
    return object;
  }
  object.count = low;
  // A low nibble of 15 says that the count follows as an integer object. For 5F 10 14 the width is
  // 1, the count 0x14 = 20, and position moves on by 2 to the first payload byte.
  if (low == 0x0F) {
    const std::uint8_t countMarker = file.at(position);
    if ((countMarker >> 4) != 0x1) throw std::runtime_error("extended count is not an integer");
    const unsigned width = 1u << (countMarker & 0x0F);
    object.count = bigEndian(file, position + 1, width);
    position += 1 + width;
  }
  object.header = slice(file, at, position - at);
  std::uint64_t payloadBytes = 0;
  switch (kind) {
    case 0x4:  // data
    case 0x5:  // ASCII string
      payloadBytes = object.count;
      break;
    case 0x6:  // UTF-16BE string
      payloadBytes = 2 * object.count;
      break;
    case 0xA:  // array
      payloadBytes = object.count * referenceSize;
      break;
    case 0xD:  // dictionary: keys, then values
      payloadBytes = 2 * object.count * referenceSize;
      break;
    default:
      throw std::runtime_error("unexpected object kind " + std::to_string(kind));
  }
  object.payload = slice(file, position, payloadBytes);
  return object;
}

}  // namespace

unsigned narrowestWidth(std::uint64_t value) {
  // Zero still takes one byte, and 256 takes two because 256 >> 8 is 1. The bound of 8 also keeps
  // the shift below 64 bits, where it would be undefined.
  unsigned width = 1;
  while (width < 8 && (value >> (8 * width)) != 0) ++width;
  return width;
}

Layout readLayout(const Bytes& file) {
  if (file.size() < 8 + 32 || std::string(file.begin(), file.begin() + 8) != "bplist00") {
    throw std::runtime_error("no bplist00 header or too short");
  }
  const std::size_t trailer = file.size() - 32;
  Layout layout;
  layout.offsetSize = file[trailer + 6];
  layout.referenceSize = file[trailer + 7];
  const std::uint64_t count = bigEndian(file, trailer + 8, 8);
  layout.topObject = bigEndian(file, trailer + 16, 8);
  const std::uint64_t tableOffset = bigEndian(file, trailer + 24, 8);
  // Ties the entry count, the entry width and the table's start together before the loop relies on
  // them.
  if (tableOffset + count * layout.offsetSize != trailer)
    throw std::runtime_error("offset table does not end at the trailer");
  for (std::uint64_t i = 0; i < count; ++i) {
    layout.offsets.push_back(bigEndian(file, tableOffset + i * layout.offsetSize, layout.offsetSize));
    layout.objects.push_back(readObject(file, layout.offsets.back(), layout.referenceSize));
  }
  return layout;
}

const LayoutObject& Layout::asciiString(const std::string& text) const {
  for (const LayoutObject& o : objects) {
    if ((o.marker >> 4) == 0x5 && std::string(o.payload.begin(), o.payload.end()) == text) return o;
  }
  throw std::runtime_error("no ASCII string object \"" + text + "\"");
}

const LayoutObject& Layout::utf16String(const std::u16string& text) const {
  for (const LayoutObject& o : objects) {
    if ((o.marker >> 4) != 0x6) continue;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < o.payload.size(); i += 2) {
      units.push_back(static_cast<char16_t>((o.payload[i] << 8) | o.payload[i + 1]));
    }
    if (units == text) return o;
  }
  throw std::runtime_error("no UTF-16 string object of that text");
}

std::vector<const LayoutObject*> Layout::ofKind(std::uint8_t kindNibble) const {
  std::vector<const LayoutObject*> out;
  for (const LayoutObject& o : objects) {
    if ((o.marker >> 4) == kindNibble) out.push_back(&o);
  }
  return out;
}

}  // namespace vesk::testing
