#include "PropertyListEncoder.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <variant>

#include "BinaryPropertyListFormat.h"
#include "posix/HugePages.h"
#include "Utf8.h"

namespace vesk::platform {

std::vector<std::span<const std::uint8_t>> EncodedPropertyList::spans() const {
  if (pieces.empty()) return {std::span<const std::uint8_t>(smallParts)};
  std::vector<std::span<const std::uint8_t>> out;
  out.reserve(pieces.size());
  for (const Piece& piece : pieces) {
    out.emplace_back(piece.external != nullptr ? piece.external : smallParts.data() + piece.offset, piece.length);
  }
  return out;
}

std::string CodingPathStep::render() const {
  // Collect from the leaf up, then print from the root down.
  std::vector<const CodingPathStep*> steps;
  for (const CodingPathStep* s = this; s != nullptr; s = s->parent) steps.push_back(s);
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const CodingPathStep& s = **it;
    if (!s.key.empty()) {
      if (!out.empty()) out += '.';
      out += s.key;
    } else {
      out += '[' + std::to_string(s.index) + ']';
    }
  }
  return out;
}

namespace {

enum class Kind : std::uint8_t { unset, integer, asciiString, utf16String, data, array, dictionary };

struct Object {
  Kind kind = Kind::unset;
  std::int64_t integer = 0;             // integer: the value; UTF-16 string: its first unit in the table's units
  const std::uint8_t* bytes = nullptr;  // data or ASCII text, owned by the caller
  std::size_t length = 0;               // bytes, or UTF-16 code units
  std::vector<std::uint32_t> refs;      // array: elements; dictionary: key, value, key, value...
};

// Bytes of an integer object's payload: 1, 2, 4 or 8 (negative values take 8).
unsigned integerWidth(std::int64_t value) {
  if (value < 0) return 8;
  const auto v = static_cast<std::uint64_t>(value);
  if (v <= 0xFF) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFFFFu) return 4;
  return 8;
}

unsigned log2Width(unsigned width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3; }

// Narrowest unsigned width (1 to 8 bytes) that holds `value`.
unsigned unsignedWidth(std::uint64_t value) {
  unsigned width = 1;
  while (width < 8 && (value >> (8 * width)) != 0) ++width;
  return width;
}

// Size of the marker plus, for counts of 15 or more, the integer object after it.
std::size_t countHeaderSize(std::size_t count) {
  if (count < bplist::kExtendedCount) return 1;
  return 1 + 1 + integerWidth(static_cast<std::int64_t>(count));
}

// Appends to the file, whose capacity is reserved in advance: small pieces
// gather in a local block and go over in one copy. Large payloads go straight
// from the record's buffer into the file or, when the file is written out in
// pieces, are not copied at all but referenced where they lie. The file is
// never filled with zeros first, which for a large payload would be a second
// pass over it.
class Writer {
 public:
  Writer(EncodedPropertyList& out, bool referenceLargeData) : out_(out), reference_(referenceLargeData) {}

  void byte(std::uint8_t b) {
    if (used_ == sizeof block_) flush();
    block_[used_++] = b;
  }
  void bigEndian(std::uint64_t value, unsigned width) {
    if (used_ + width > sizeof block_) flush();
    for (unsigned i = width; i-- > 0;) block_[used_++] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void raw(const std::uint8_t* p, std::size_t n) {
    if (n <= sizeof block_ - used_) {
      if (n > 0) std::memcpy(block_ + used_, p, n);  // an empty buffer may have no address
      used_ += n;
      return;
    }
    flush();
    if (reference_ && n >= EncodedPropertyList::kReferencedDataBytes) {
      closeSmallPiece();
      out_.pieces.push_back({p, 0, n});
      return;
    }
    out_.smallParts.insert(out_.smallParts.end(), p, p + n);
  }
  void integerObject(std::int64_t value) {
    const unsigned width = integerWidth(value);
    byte(static_cast<std::uint8_t>(bplist::kInteger | log2Width(width)));
    bigEndian(static_cast<std::uint64_t>(value), width);
  }
  void countHeader(std::uint8_t marker, std::size_t count) {
    if (count < bplist::kExtendedCount) {
      byte(static_cast<std::uint8_t>(marker | count));
    } else {
      byte(static_cast<std::uint8_t>(marker | bplist::kExtendedCount));
      integerObject(static_cast<std::int64_t>(count));
    }
  }
  void flush() {
    out_.smallParts.insert(out_.smallParts.end(), block_, block_ + used_);
    used_ = 0;
  }
  // Ends the file: the small parts not yet in a piece become the last one.
  void finish() {
    flush();
    if (!out_.pieces.empty()) closeSmallPiece();
  }

 private:
  // The small parts written since the last referenced payload become a piece.
  void closeSmallPiece() {
    if (out_.smallParts.size() > smallPieceStart_) {
      out_.pieces.push_back({nullptr, smallPieceStart_, out_.smallParts.size() - smallPieceStart_});
    }
    smallPieceStart_ = out_.smallParts.size();
  }

  EncodedPropertyList& out_;
  bool reference_;
  std::size_t smallPieceStart_ = 0;
  std::uint8_t block_[4096];
  std::size_t used_ = 0;
};

}  // namespace

struct PropertyListObjectTable::Impl {
  std::vector<Object> objects;
  std::u16string utf16Units;  // the text of every UTF-16 string object, one after another
  std::unordered_map<std::string_view, std::uint32_t> strings;

  // Key strings come back for every record from the same static storage; a
  // small cache by address spares hashing and comparing their text.
  struct RecentString {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint32_t index = 0;
  };
  static constexpr std::size_t kRecent = 16;
  RecentString recent[kRecent];
  static std::size_t recentSlot(const char* data) { return (reinterpret_cast<std::uintptr_t>(data) >> 3) % kRecent; }

  // The string object of that text, made once for each distinct text.
  std::uint32_t stringObject(std::string_view utf8, const CodingPathStep& path);

  std::uint32_t add(Object object) {
    if (objects.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    objects.push_back(std::move(object));
    return static_cast<std::uint32_t>(objects.size() - 1);
  }
};

std::uint32_t PropertyListObjectTable::Impl::stringObject(std::string_view utf8, const CodingPathStep& path) {
  if (auto found = strings.find(utf8); found != strings.end()) return found->second;
  Object o;
  if (isAscii(utf8)) {
    o.kind = Kind::asciiString;
    o.bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    o.length = utf8.size();
  } else {
    auto utf16 = utf16FromUtf8(utf8);
    if (!utf16) throw EncodingError(path.render(), "text is not valid UTF-8");
    o.kind = Kind::utf16String;
    o.integer = static_cast<std::int64_t>(utf16Units.size());
    o.length = utf16->size();
    utf16Units += *utf16;
  }
  const std::uint32_t index = add(std::move(o));
  strings.emplace(utf8, index);
  return index;
}

PropertyListObjectTable::PropertyListObjectTable() : impl_(new Impl) {}
PropertyListObjectTable::~PropertyListObjectTable() { delete impl_; }

std::uint32_t PropertyListObjectTable::placeholder() { return impl_->add({}); }

void PropertyListObjectTable::makeDictionary(std::uint32_t slot) {
  Object& o = impl_->objects[slot];
  o.kind = Kind::dictionary;
  o.refs.reserve(8);  // our records have up to four fields: one allocation, not three
}

void PropertyListObjectTable::makeArray(std::uint32_t slot, std::size_t reserve) {
  Object& o = impl_->objects[slot];
  o.kind = Kind::array;
  o.refs.reserve(reserve);
}

std::uint32_t PropertyListObjectTable::integer(std::int64_t value) {
  Object o;
  o.kind = Kind::integer;
  o.integer = value;
  return impl_->add(std::move(o));
}

std::uint32_t PropertyListObjectTable::string(std::string_view utf8, const CodingPathStep& path) {
  Impl::RecentString& recent = impl_->recent[Impl::recentSlot(utf8.data())];
  if (recent.data == utf8.data() && recent.size == utf8.size()) return recent.index;
  const std::uint32_t index = impl_->stringObject(utf8, path);
  recent = {utf8.data(), utf8.size(), index};
  return index;
}

std::uint32_t PropertyListObjectTable::data(const Bytes& bytes) {
  Object o;
  o.kind = Kind::data;
  o.bytes = bytes.data();
  o.length = bytes.size();
  return impl_->add(std::move(o));
}

void PropertyListObjectTable::addEntry(std::uint32_t dictionary, std::uint32_t key, std::uint32_t value) {
  auto& refs = impl_->objects[dictionary].refs;
  refs.push_back(key);
  refs.push_back(value);
}

void PropertyListObjectTable::addElement(std::uint32_t array, std::uint32_t element) {
  impl_->objects[array].refs.push_back(element);
}

Bytes PropertyListObjectTable::serialize(std::uint32_t root) const {
  EncodedPropertyList file = serialize(root, false);
  return std::move(file.smallParts);
}

EncodedPropertyList PropertyListObjectTable::serialize(std::uint32_t root, bool referenceLargeData) const {
  const auto& objects = impl_->objects;
  const std::size_t count = objects.size();
  const unsigned refSize = unsignedWidth(count - 1);

  // Bytes of one object in the file.
  auto sizeOf = [refSize](const Object& o) -> std::size_t {
    switch (o.kind) {
      case Kind::unset:
        break;
      case Kind::integer:
        return 1 + integerWidth(o.integer);
      case Kind::asciiString:
      case Kind::data:
        return countHeaderSize(o.length) + o.length;
      case Kind::utf16String:
        return countHeaderSize(o.length) + 2 * o.length;
      case Kind::array:
        return countHeaderSize(o.refs.size()) + o.refs.size() * refSize;
      case Kind::dictionary:
        return countHeaderSize(o.refs.size() / 2) + o.refs.size() * refSize;
    }
    throw EncodingError({}, "a value wrote nothing");
  };

  // First pass: every object's size, so that offsets and the buffer are exact.
  std::size_t objectBytes = 0;
  std::size_t lastOffset = bplist::kHeader.size();
  std::size_t referencedBytes = 0;
  for (const Object& o : objects) {
    lastOffset = bplist::kHeader.size() + objectBytes;
    objectBytes += sizeOf(o);
    if (referenceLargeData && o.kind == Kind::data && o.length >= EncodedPropertyList::kReferencedDataBytes) {
      referencedBytes += o.length;
    }
  }
  const std::size_t offsetTableOffset = bplist::kHeader.size() + objectBytes;
  const unsigned offsetSize = unsignedWidth(lastOffset);
  const std::size_t total = offsetTableOffset + count * offsetSize + bplist::kTrailerSize;

  EncodedPropertyList out;
  out.size = total;
  out.smallParts.reserve(total - referencedBytes);
  adviseHugePages(out.smallParts.data(), total - referencedBytes);
  Writer w(out, referenceLargeData);
  w.raw(reinterpret_cast<const std::uint8_t*>(bplist::kHeader.data()), bplist::kHeader.size());
  for (const Object& o : objects) {
    switch (o.kind) {
      case Kind::unset:
        break;  // refused in the first pass
      case Kind::integer:
        w.integerObject(o.integer);
        break;
      case Kind::asciiString:
        w.countHeader(bplist::kAsciiString, o.length);
        w.raw(o.bytes, o.length);
        break;
      case Kind::data:
        w.countHeader(bplist::kData, o.length);
        w.raw(o.bytes, o.length);
        break;
      case Kind::utf16String: {
        w.countHeader(bplist::kUtf16String, o.length);
        const char16_t* units = impl_->utf16Units.data() + o.integer;
        for (std::size_t u = 0; u < o.length; ++u) w.bigEndian(units[u], 2);
        break;
      }
      case Kind::array:
        w.countHeader(bplist::kArray, o.refs.size());
        for (const std::uint32_t ref : o.refs) w.bigEndian(ref, refSize);
        break;
      case Kind::dictionary:
        w.countHeader(bplist::kDictionary, o.refs.size() / 2);
        for (std::size_t i = 0; i < o.refs.size(); i += 2) w.bigEndian(o.refs[i], refSize);
        for (std::size_t i = 1; i < o.refs.size(); i += 2) w.bigEndian(o.refs[i], refSize);
        break;
    }
  }
  // The offset table, from the same sizes as the first pass.
  std::size_t offset = bplist::kHeader.size();
  for (const Object& o : objects) {
    w.bigEndian(offset, offsetSize);
    offset += sizeOf(o);
  }
  for (int i = 0; i < 6; ++i) w.byte(0);
  w.byte(static_cast<std::uint8_t>(offsetSize));
  w.byte(static_cast<std::uint8_t>(refSize));
  w.bigEndian(count, 8);
  w.bigEndian(root, 8);
  w.bigEndian(offsetTableOffset, 8);
  w.finish();
  std::size_t written = out.smallParts.size();
  for (const auto& piece : out.pieces) {
    if (piece.external != nullptr) written += piece.length;
  }
  if (written != total) throw std::logic_error("property list size was miscounted");
  return out;
}

}  // namespace vesk::platform
