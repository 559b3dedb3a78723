/*
 * Decodes a binary property list one object at a time, straight from its bytes. The constructor
 * validates the trailer and fixes the table position, the integer widths and the expansion budget
 * that the rest relies on. A caller then starts from the top object's reference, has it resolved
 * and bounds-checked into an Object, and passes that Object to the decoder matching its kind;
 * containers yield further references to resolve the same way. The decoders do no extent checks of
 * their own, so they must be given Objects that came from this reader. Strings and data draw on
 * the shared budget before they allocate, and failures surface as DecodingError.
 */
#include "BinaryPropertyListReader.h"

#include <cstring>
#include <limits>

#include "BinaryPropertyListFormat.h"
#include "posix/HugePages.h"
#include "Utf8.h"

namespace vesk::platform {

namespace {

// A null path, as the constructor passes, becomes an empty string.
std::string render(const CodingPathStep* path) { return path == nullptr ? std::string() : path->render(); }

}  // namespace

// Does not return, so the code after each failed check may assume that the check held.
void BinaryPropertyListReader::corrupted(const CodingPathStep* path, const std::string& reason) {
  throw DecodingError(DecodingError::Kind::dataCorrupted, render(path), reason);
}

// Does no range check; the caller must have made one. The bytes 01 02 give 1 << 8 | 2 = 258. A
// width above 8 would shift the leading bytes out of the result, which is why 16-byte integers are
// read in two halves.
std::uint64_t BinaryPropertyListReader::bigEndian(std::size_t offset, std::size_t width) const {
  const std::uint8_t* const bytes = at(offset, width);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

BinaryPropertyListReader::BinaryPropertyListReader(std::span<const std::uint8_t> file, PropertyListBytesLoader* loader)
    : file_(file), loader_(loader) {
  // At least 8 + 32 = 40 bytes, so the subtraction that locates the trailer cannot wrap.
  if (file.size() < bplist::kHeader.size() + bplist::kTrailerSize) {
    corrupted(nullptr, "the file is too short to be a binary property list");
  }
  if (std::memcmp(at(0, bplist::kHeader.size()), bplist::kHeader.data(), bplist::kHeader.size()) != 0) {
    corrupted(nullptr, "the file does not start with \"bplist00\"");
  }
  const std::size_t trailer = file.size() - bplist::kTrailerSize;
  // Called for its loading effect: the two sizes below are read from the span directly, and with a
  // loader the image holds the trailer only after this.
  at(trailer, bplist::kTrailerSize);
  offsetSize_ = file[trailer + bplist::kTrailerOffsetIntSize];
  referenceSize_ = file[trailer + bplist::kTrailerObjectRefSize];
  if (offsetSize_ < 1 || offsetSize_ > 8) {
    corrupted(nullptr, "the offset size " + std::to_string(offsetSize_) + " is not between 1 and 8");
  }
  if (referenceSize_ < 1 || referenceSize_ > 8) {
    corrupted(nullptr, "the object reference size " + std::to_string(referenceSize_) + " is not between 1 and 8");
  }
  objectCount_ = bigEndian(trailer + bplist::kTrailerNumObjects, 8);
  topObject_ = bigEndian(trailer + bplist::kTrailerTopObject, 8);
  const std::uint64_t tableOffset = bigEndian(trailer + bplist::kTrailerOffsetTableOffset, 8);
  if (objectCount_ == 0) corrupted(nullptr, "the file holds no object");
  if (topObject_ >= objectCount_) corrupted(nullptr, "the top object is not one of the file's objects");
  // An offset of 8 is refused too, since it would leave no room for an object after the header.
  // The upper bound keeps the table size below from wrapping.
  if (tableOffset <= bplist::kHeader.size() || tableOffset > trailer) {
    corrupted(nullptr, "the offset table does not lie between the objects and the trailer");
  }
  // The table holds one offset per object and ends exactly where the trailer
  // begins; the division keeps the product from overflowing.
  const std::uint64_t tableSize = trailer - tableOffset;
  // Both tests are needed because the division rounds down: with 7 table bytes and 2-byte offsets,
  // 3 objects pass the first test (7 / 2 = 3) but fail the second (6 is not 7).
  if (objectCount_ > tableSize / offsetSize_ || objectCount_ * offsetSize_ != tableSize) {
    corrupted(nullptr, "the offset table does not end where the trailer begins");
  }
  offsetTable_ = static_cast<std::size_t>(tableOffset);
  // Saturates instead of wrapping when the product would not fit. A 1 MiB file gets 64 + 64 = 128
  // MiB.
  budget_ = file.size() > (std::numeric_limits<std::size_t>::max() - kExpansionAllowance) / kExpansionFactor
                ? std::numeric_limits<std::size_t>::max()
                : file.size() * kExpansionFactor + kExpansionAllowance;
}

// Looks the offset up in the table and decodes the marker there, without caching or charging the
// budget, so resolving one reference twice does the work twice. Nested references are not
// followed; they are checked when they are resolved in turn.
BinaryPropertyListReader::Object BinaryPropertyListReader::object(std::uint64_t reference,
                                                                  const CodingPathStep* path) const {
  if (reference >= objectCount_) {
    corrupted(path, "reference " + std::to_string(reference) + " is past the last object");
  }
  // reference < objectCount_, so the entry lies inside the checked table.
  const std::uint64_t offset = bigEndian(offsetTable_ + static_cast<std::size_t>(reference) * offsetSize_, offsetSize_);
  // This also puts the marker byte before the end of the object area, so payload is at most end
  // and the subtractions below cannot wrap.
  if (offset < bplist::kHeader.size() || offset >= offsetTable_) {
    corrupted(path, "object " + std::to_string(reference) + " starts outside the object area");
  }
  const std::size_t end = offsetTable_;
  const std::uint8_t marker = *at(static_cast<std::size_t>(offset), 1);
  const unsigned high = marker & 0xF0u;
  const unsigned low = marker & 0x0Fu;
  const auto name = [reference] { return "object " + std::to_string(reference); };

  Object o;
  o.payload = static_cast<std::size_t>(offset) + 1;

  // The count in the marker's low nibble, or, for 15, the integer object
  // that follows the marker.
  const auto readCount = [&]() -> std::size_t {
    // Moves payload past the count when there is one. For the bytes 5F 10 14 the low nibble is 15,
    // the count marker 10 announces one byte, the count is 20 and payload advances by 2 to the
    // first character.
    if (low != bplist::kExtendedCount) return low;
    if (o.payload >= end) corrupted(path, name() + " ends before its count");
    const std::uint8_t countMarker = *at(o.payload, 1);
    // A nibble of at most 3 limits the count to 8 bytes, which is what bigEndian can hold.
    if ((countMarker & 0xF0u) != bplist::kInteger || (countMarker & 0x0Fu) > 3) {
      corrupted(path, name() + " has an extended count that is not an integer object");
    }
    const std::size_t width = std::size_t{1} << (countMarker & 0x0Fu);
    if (width > end - o.payload - 1) corrupted(path, name() + " ends inside its count");
    const std::uint64_t count = bigEndian(o.payload + 1, width);
    o.payload += 1 + width;
    if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
      if (count > std::numeric_limits<std::size_t>::max())
        corrupted(path, name() + " has a count too large for memory");
    }
    return static_cast<std::size_t>(count);
  };

  // How many bytes the object's content takes after o.payload; the count is
  // compared with what remains before anything is multiplied.
  std::size_t unit = 1;
  switch (high) {
    // These objects are the marker alone, so count stays 0. Both booleans get the same kind; the
    // byte that tells them apart is at payload - 1.
    case 0x00:
      if (marker == bplist::kNull) {
        o.kind = Kind::null;
      } else if (marker == bplist::kFalse || marker == bplist::kTrue) {
        o.kind = Kind::boolean;
      } else if (marker == bplist::kFill) {
        o.kind = Kind::fill;
      } else {
        corrupted(path, name() + " has the unknown marker " + std::to_string(marker));
      }
      break;
    case bplist::kInteger:
      if (low > 4) corrupted(path, name() + " is an integer of an impossible width");
      o.kind = Kind::integer;
      // The nibble is an exponent: 0 to 4 give 1, 2, 4, 8 or 16 bytes.
      o.count = std::size_t{1} << low;
      break;
    case bplist::kReal:
      if (low != 2 && low != 3) corrupted(path, name() + " is a real number of an impossible width");
      o.kind = Kind::real;
      o.count = std::size_t{1} << low;
      break;
    case bplist::kDate & 0xF0u:
      if (marker != bplist::kDate) corrupted(path, name() + " has the unknown marker " + std::to_string(marker));
      o.kind = Kind::date;
      o.count = 8;
      break;
    case bplist::kData:
      o.kind = Kind::data;
      o.count = readCount();
      break;
    case bplist::kAsciiString:
      o.kind = Kind::asciiString;
      o.count = readCount();
      break;
    case bplist::kUtf16String:
      o.kind = Kind::utf16String;
      o.count = readCount();
      unit = 2;
      break;
    case bplist::kUid:
      o.kind = Kind::uid;
      // The nibble is the width less one, so 15 means 16 bytes here and not an extended count.
      o.count = std::size_t{low} + 1;
      break;
    case bplist::kArray:
    case bplist::kSet:
      o.kind = high == bplist::kArray ? Kind::array : Kind::set;
      o.count = readCount();
      unit = referenceSize_;
      break;
    case bplist::kDictionary:
      o.kind = Kind::dictionary;
      o.count = readCount();
      // An entry takes two references, one for its key and one for its value.
      unit = 2 * referenceSize_;
      break;
    default:
      corrupted(path, name() + " has the unknown marker " + std::to_string(marker));
  }
  // Dividing the room avoids the overflow that count * unit could suffer. With 10 bytes left and 4
  // bytes per entry, 2 entries fit and 3 are refused. Later products such as 2 * count are in
  // range because of this check.
  if (o.count > (end - o.payload) / unit) {
    corrupted(path, name() + " does not fit in the bytes that remain before the offset table");
  }
  return o;
}

// In a dictionary of 3 entries, the value for key slot 1 is in slot 1 + 3 = 4. The result is
// unchecked until object() resolves it.
std::uint64_t BinaryPropertyListReader::reference(const Object& container, std::size_t slot) const {
  return bigEndian(container.payload + slot * referenceSize_, referenceSize_);
}

std::int64_t BinaryPropertyListReader::integer(const Object& object, const CodingPathStep* path) const {
  // Widths of 1, 2 and 4 bytes hold no negative numbers: the single byte FF is 255, while eight FF
  // bytes are -1.
  if (object.count <= 4) return static_cast<std::int64_t>(bigEndian(object.payload, object.count));  // unsigned
  if (object.count == 8) return static_cast<std::int64_t>(bigEndian(object.payload, 8));             // two's complement
  // 16 bytes: fits only when the high half merely extends the sign of the low half.
  const std::uint64_t high = bigEndian(object.payload, 8);
  const std::uint64_t low = bigEndian(object.payload + 8, 8);
  const bool negative = (low >> 63) != 0;
  // The high half must be all zeros or all ones, matching the top bit of the low half. 2^63 has a
  // zero high half but a low half with its top bit set, so it is refused rather than turned
  // negative.
  if (high != (negative ? std::numeric_limits<std::uint64_t>::max() : 0)) {
    corrupted(path, "the integer does not fit in a signed 64-bit integer");
  }
  return static_cast<std::int64_t>(low);
}

// Anything but an ASCII string is decoded as UTF-16, so the caller must have established that the
// object is a string.
std::string BinaryPropertyListReader::string(const Object& object, const CodingPathStep* path) {
  if (object.kind == Kind::asciiString) {
    spend(object.count, path);
    const std::uint8_t* const begin = at(object.payload, object.count);
    for (std::size_t i = 0; i < object.count; ++i) {
      if (begin[i] >= 0x80) corrupted(path, "an ASCII string holds a byte that is not ASCII");
    }
    return std::string(reinterpret_cast<const char*>(begin), object.count);
  }
  // Charges the bytes stored in the file, two per code unit, not the length of the UTF-8 result.
  spend(2 * object.count, path);
  const std::uint8_t* const begin = at(object.payload, 2 * object.count);
  std::u16string units(object.count, u'\0');
  for (std::size_t i = 0; i < object.count; ++i) {
    // Assembled byte by byte, since the file is big-endian whatever the host is and the payload
    // may lie at an odd address.
    units[i] = static_cast<char16_t>((begin[2 * i] << 8) | begin[2 * i + 1]);
  }
  auto utf8 = utf8FromUtf16(units);
  if (!utf8) corrupted(path, "a UTF-16 string holds an unpaired surrogate");
  return std::move(*utf8);
}

Bytes BinaryPropertyListReader::data(const Object& object, const CodingPathStep* path) {
  // Charged before the buffer is reserved, so a payload that many references share is refused
  // before it takes more memory.
  spend(object.count, path);
  Bytes bytes;
  bytes.reserve(object.count);
  // Has to follow reserve, which gives the buffer its address, and comes before the first byte is
  // written to it.
  adviseHugePages(bytes.data(), object.count);
  if (loader_ == nullptr) {
    // Skips at(), as without a loader there is nothing to load.
    const std::uint8_t* const begin = file_.data() + object.payload;
    bytes.insert(bytes.end(), begin, begin + object.count);
  } else {
    // Straight from the file into the record's buffer, never through the image.
    loader_->append(object.payload, object.count, bytes);
  }
  return bytes;
}

bool BinaryPropertyListReader::stringEquals(const Object& object, std::string_view ascii) const {
  if (object.count != ascii.size()) return false;
  // Must come before the bytes are fetched: an array's count could equal the length too, and its
  // extent says nothing about that many characters.
  if (object.kind != Kind::asciiString && object.kind != Kind::utf16String) return false;
  const std::uint8_t* const begin =
      at(object.payload, object.kind == Kind::asciiString ? ascii.size() : 2 * ascii.size());
  if (object.kind == Kind::asciiString) return std::memcmp(begin, ascii.data(), ascii.size()) == 0;
  if (object.kind != Kind::utf16String) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    // A UTF-16 unit equals an ASCII character when its high byte is 0 and its low byte is that
    // character: "A" is 00 41.
    if (begin[2 * i] != 0 || begin[2 * i + 1] != static_cast<std::uint8_t>(ascii[i])) return false;
  }
  return true;
}

// Applies the rules of string() but answers false instead of throwing, and leaves the budget
// alone. An object that is not a string gives false as well.
bool BinaryPropertyListReader::stringIsWellFormed(const Object& object) const {
  if (object.kind == Kind::asciiString) {
    const std::uint8_t* const begin = at(object.payload, object.count);
    for (std::size_t i = 0; i < object.count; ++i) {
      if (begin[i] >= 0x80) return false;
    }
    return true;
  }
  if (object.kind != Kind::utf16String) return false;
  const std::uint8_t* const begin = at(object.payload, 2 * object.count);
  for (std::size_t i = 0; i < object.count; ++i) {
    const unsigned unit = (unsigned{begin[2 * i]} << 8) | begin[2 * i + 1];
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate with no high one before it
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate in the last unit has no partner, and reading on would leave the object's
      // extent.
      if (i + 1 == object.count) return false;
      const unsigned low = (unsigned{begin[2 * i + 2]} << 8) | begin[2 * i + 3];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Steps over the low half just matched; otherwise the next round would take it for a stray.
      // D83D DE00 is thus consumed as one pair.
      ++i;
    }
  }
  return true;
}

// The budget is shared by the whole read and is not refunded when a value is discarded. A refused
// amount leaves it unchanged, and testing first keeps the unsigned subtraction from wrapping.
void BinaryPropertyListReader::spend(std::size_t amount, const CodingPathStep* path) {
  if (amount > budget_) {
    corrupted(path, "the file's shared references expand to more than " + std::to_string(kExpansionFactor) +
                        " times its size plus " + std::to_string(kExpansionAllowance >> 20) + " MiB");
  }
  budget_ -= amount;
}

std::string_view BinaryPropertyListReader::describe(Kind kind) noexcept {
  switch (kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "a boolean";
    case Kind::fill:
      return "a fill byte";
    case Kind::integer:
      return "an integer";
    case Kind::real:
      return "a real number";
    case Kind::date:
      return "a date";
    case Kind::data:
      return "a data object";
    case Kind::asciiString:
    case Kind::utf16String:
      return "a string";
    case Kind::uid:
      return "a UID";
    case Kind::array:
      return "an array";
    case Kind::set:
      return "a set";
    case Kind::dictionary:
      return "a dictionary";
  }
  // Reached only for a value outside the enumerators, since each of them returns above.
  return "an unknown object";
}

}  // namespace vesk::platform
