/*
 * Assembles binary property lists byte by byte, with control over details a normal writer would
 * decide itself. The creating methods append an object to objects_ and return its index, which
 * containers then store as a reference. A placeholder reserves an index to be filled later, so a
 * container can refer to itself or to objects added after it. build() writes the objects in index
 * order, then the offset table and the trailer, and changes nothing, so one builder can be written
 * with several layouts. References and layout overrides are not validated, which allows malformed
 * files.
 */
#include "PropertyListBuilder.h"

#include <bit>
#include <stdexcept>

#include "plist/Utf8.h"

namespace vesk::testing {

namespace {

// Narrowest of 1, 2, 4 and 8 bytes that holds `value` unsigned.
unsigned powerOfTwoWidth(std::uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFFu) return 4;
  return 8;
}

// Narrowest of 1 to 8 bytes that holds `value` unsigned.
unsigned anyWidth(std::uint64_t value) {
  // 65536 needs three bytes here but four from powerOfTwoWidth. The limit of 8 also prevents a
  // shift by 64 bits, which would be undefined.
  unsigned width = 1;
  while (width < 8 && (value >> (8 * width)) != 0) ++width;
  return width;
}

// The width must not exceed 8. Higher bytes that do not fit are dropped.
void appendBigEndian(Bytes& out, std::uint64_t value, unsigned width) {
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The low bits hold the exponent of the width: 1, 2, 4 and 8 give 0x10 to 0x13. Other widths have
// no valid marker.
std::uint8_t integerMarker(unsigned width) { return static_cast<std::uint8_t>(0x10 | std::countr_zero(width)); }

}  // namespace

PropertyListBuilder::Ref PropertyListBuilder::add(Object object) {
  objects_.push_back(std::move(object));
  return objects_.size() - 1;
}

// The count is separate from the payload size because they can differ: UTF-16 text counts units of
// two bytes.
PropertyListBuilder::Ref PropertyListBuilder::counted(std::uint8_t marker, std::uint64_t count, Bytes payload,
                                                      std::vector<Ref> refs) {
  Object o;
  o.marker = marker;
  o.counted = true;
  o.count = count;
  o.payload = std::move(payload);
  o.refs = std::move(refs);
  return add(std::move(o));
}

PropertyListBuilder::Ref PropertyListBuilder::integer(std::int64_t value, unsigned width) {
  // The high half repeats the sign, so -1 becomes sixteen 0xFF bytes.
  if (width == 16) return integer128(value < 0 ? ~std::uint64_t{0} : 0, static_cast<std::uint64_t>(value));
  // Negative values need all 8 bytes, as the format reads shorter integers as unsigned. An
  // explicit narrow width truncates: 300 in one byte is stored as 0x2C.
  if (width == 0) width = value < 0 ? 8 : powerOfTwoWidth(static_cast<std::uint64_t>(value));
  Object o;
  o.marker = integerMarker(width);
  appendBigEndian(o.payload, static_cast<std::uint64_t>(value), width);
  return add(std::move(o));
}

PropertyListBuilder::Ref PropertyListBuilder::integer128(std::uint64_t high, std::uint64_t low) {
  Object o;
  o.marker = 0x14;
  appendBigEndian(o.payload, high, 8);
  appendBigEndian(o.payload, low, 8);
  return add(std::move(o));
}

PropertyListBuilder::Ref PropertyListBuilder::ascii(std::string_view text) {
  return counted(0x50, text.size(), Bytes(text.begin(), text.end()), {});
}

PropertyListBuilder::Ref PropertyListBuilder::utf16(std::u16string_view units) {
  Bytes payload;
  for (const char16_t unit : units) appendBigEndian(payload, unit, 2);
  return counted(0x60, units.size(), std::move(payload), {});
}

PropertyListBuilder::Ref PropertyListBuilder::string(std::string_view utf8) {
  if (platform::isAscii(utf8)) return ascii(utf8);
  const auto units = platform::utf16FromUtf8(utf8);
  if (!units) throw std::invalid_argument("not UTF-8");
  return utf16(*units);
}

PropertyListBuilder::Ref PropertyListBuilder::data(const Bytes& bytes) {
  return counted(0x40, bytes.size(), bytes, {});
}

PropertyListBuilder::Ref PropertyListBuilder::null() { return raw({0x00}); }

PropertyListBuilder::Ref PropertyListBuilder::boolean(bool value) {
  return raw({value ? std::uint8_t{0x09} : std::uint8_t{0x08}});
}

PropertyListBuilder::Ref PropertyListBuilder::real(double value) {
  Bytes bytes{0x23};
  appendBigEndian(bytes, std::bit_cast<std::uint64_t>(value), 8);
  return raw(std::move(bytes));
}

PropertyListBuilder::Ref PropertyListBuilder::array(std::vector<Ref> elements) {
  // Read before the call, because the arguments may be evaluated in any order and the move could
  // empty the vector first.
  const std::uint64_t count = elements.size();
  return counted(0xA0, count, {}, std::move(elements));
}

PropertyListBuilder::Ref PropertyListBuilder::set(std::vector<Ref> elements) {
  const std::uint64_t count = elements.size();
  return counted(0xC0, count, {}, std::move(elements));
}

PropertyListBuilder::Ref PropertyListBuilder::dictionary(std::vector<std::pair<Ref, Ref>> entries) {
  const Ref slot = placeholder();
  fillDictionary(slot, std::move(entries));
  return slot;
}

PropertyListBuilder::Ref PropertyListBuilder::raw(Bytes bytes) {
  Object o;
  // at() throws on empty input. The bytes are later written as given, with no count added.
  o.marker = bytes.at(0);
  o.payload.assign(bytes.begin() + 1, bytes.end());
  return add(std::move(o));
}

// Left unfilled, it is written as an empty array.
PropertyListBuilder::Ref PropertyListBuilder::placeholder() { return counted(0xA0, 0, {}, {}); }

void PropertyListBuilder::fillArray(Ref slot, std::vector<Ref> elements) {
  Object& o = objects_.at(slot);
  o.marker = 0xA0;
  o.count = elements.size();
  o.refs = std::move(elements);
}

void PropertyListBuilder::fillDictionary(Ref slot, std::vector<std::pair<Ref, Ref>> entries) {
  Object& o = objects_.at(slot);
  o.marker = 0xD0;
  o.count = entries.size();
  o.refs.clear();
  // The format wants all keys before all values: k1, k2, v1, v2.
  for (const auto& entry : entries) o.refs.push_back(entry.first);
  for (const auto& entry : entries) o.refs.push_back(entry.second);
}

void PropertyListBuilder::alias(Ref slot, Ref target) { objects_.at(slot).aliasOf = target; }

PropertyListBuilder::Ref PropertyListBuilder::fromJson(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    if (value.size() == 1 && value.contains("$data")) {
      const std::string hex = value["$data"];
      Bytes bytes;
      // Two digits make one byte; an odd last digit is ignored.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      }
      return data(bytes);
    }
    std::vector<std::pair<Ref, Ref>> entries;
    for (const auto& [key, item] : value.items()) {
      // A separate statement fixes the order, so the key always gets a lower index than its value.
      const Ref keyRef = string(key);
      entries.emplace_back(keyRef, fromJson(item));
    }
    return dictionary(std::move(entries));
  }
  if (value.is_array()) {
    std::vector<Ref> elements;
    for (const auto& item : value) elements.push_back(fromJson(item));
    return array(std::move(elements));
  }
  if (value.is_string()) return string(value.get<std::string>());
  if (value.is_boolean()) return boolean(value.get<bool>());
  if (value.is_number_integer()) return integer(value.get<std::int64_t>());
  if (value.is_number_float()) return real(value.get<double>());
  return null();
}

Bytes PropertyListBuilder::build(Ref top, const Layout& layout) const {
  const std::uint64_t objectCount = objects_.size();
  // The largest reference is the count minus one: 256 objects fit one byte, 257 need two.
  // Containers embed references, so the size must be known before writing starts.
  const unsigned referenceSize = layout.referenceSize != 0 ? layout.referenceSize : anyWidth(objectCount - 1);

  Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint64_t> offsets(objects_.size());
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    const Object& o = objects_[i];
    if (o.aliasOf) continue;
    offsets[i] = out.size();
    if (!o.counted) {
      out.push_back(o.marker);
    } else if (layout.extendedCountWidth == 0 && o.count < 15) {
      out.push_back(static_cast<std::uint8_t>(o.marker | o.count));
    } else {
      const unsigned width = layout.extendedCountWidth != 0 ? layout.extendedCountWidth : powerOfTwoWidth(o.count);
      // A low nibble of 15 announces an integer holding the count: 20 data bytes begin 4F 10 14.
      out.push_back(static_cast<std::uint8_t>(o.marker | 0x0F));
      out.push_back(integerMarker(width));
      appendBigEndian(out, o.count, width);
    }
    out.insert(out.end(), o.payload.begin(), o.payload.end());
    for (const Ref ref : o.refs) appendBigEndian(out, ref, referenceSize);
  }
  std::uint64_t largestOffset = 0;
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    // Runs after all objects are written, so an alias may point to a later one. A target that is
    // itself an alias must have a lower index.
    if (objects_[i].aliasOf) offsets[i] = offsets[*objects_[i].aliasOf];
    largestOffset = std::max(largestOffset, offsets[i]);
  }
  const std::uint64_t tableOffset = out.size();
  const unsigned offsetSize = layout.offsetSize != 0 ? layout.offsetSize : anyWidth(largestOffset);
  for (const std::uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);

  // The trailer is 32 bytes: six zeros, two sizes and three 8-byte numbers. Overrides change only
  // these numbers, not the table already written.
  out.insert(out.end(), 6, 0);
  out.push_back(static_cast<std::uint8_t>(offsetSize));
  out.push_back(static_cast<std::uint8_t>(referenceSize));
  appendBigEndian(out, layout.objectCount.value_or(objectCount), 8);
  appendBigEndian(out, layout.topObject.value_or(top), 8);
  appendBigEndian(out, layout.offsetTableOffset.value_or(tableOffset), 8);
  return out;
}

// Keeps the keys in text order, which fromJson() then follows.
nlohmann::ordered_json orderedJson(std::string_view text) { return nlohmann::ordered_json::parse(text); }

}  // namespace vesk::testing
