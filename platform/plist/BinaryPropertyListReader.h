#pragma once

// A strict reader of binary property lists ("bplist00") that trusts nothing in
// the file. Construction checks the header and the trailer; every object is
// checked only when it is reached, so that a value nobody reads cannot make
// the read fail. Offsets, extents and counts are checked against the object
// area before anything is read or allocated, with arithmetic that cannot
// overflow. Shared objects are read again for every reference, so the reader
// keeps a budget of what it has produced and refuses a file whose shared
// references would expand far beyond its own size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "../Bytes.h"  // relative: found beside plist/ here and when installed
#include "DecodingError.h"
#include "Encoding.h"  // CodingPathStep, shared with encoding

namespace vesk::platform {

// Where the bytes come from when the file is not all in memory: the reader
// then works on an image of the file that the loader fills on demand, and
// takes data objects from the loader directly, so that a large payload is
// never held twice.
class PropertyListBytesLoader {
 public:
  virtual ~PropertyListBytesLoader() = default;
  // Makes [offset, offset + length) of the image hold the file's bytes.
  virtual void load(std::size_t offset, std::size_t length) = 0;
  // Appends the file's bytes [offset, offset + length) to `out`, whose
  // capacity is reserved.
  virtual void append(std::size_t offset, std::size_t length, Bytes& out) = 0;
};

class BinaryPropertyListReader {
 public:
  enum class Kind {
    null,
    boolean,
    fill,
    integer,
    real,
    date,
    data,
    asciiString,
    utf16String,
    uid,
    array,
    set,
    dictionary
  };

  // One object's marker, decoded and checked: its whole extent lies inside
  // the object area.
  struct Object {
    Kind kind = Kind::null;
    // integer, real, date, uid: payload bytes; data and ASCII string: bytes;
    // UTF-16 string: code units; array and set: elements; dictionary: entries.
    std::size_t count = 0;
    std::size_t payload = 0;  // file offset of what follows the marker (and the count)
  };

  // How much a file may expand into decoded values, counted in bytes of
  // decoded text, data, containers read and records built: a multiple of the
  // file's size plus a fixed allowance. Ordinary files stay far below it;
  // writers that store equal values once (plistlib, Foundation) make small
  // files that expand many times over into a modest size, which the
  // allowance covers; only references shared on purpose to multiply a
  // payload go past both.
  static constexpr std::size_t kExpansionFactor = 64;
  static constexpr std::size_t kExpansionAllowance = std::size_t{64} << 20;

  // Checks the header and the trailer; raises dataCorrupted with an empty
  // path. The bytes (and the loader) must outlive the reader. Without a
  // loader the bytes are the whole file; with one, an image of the file's
  // size that the loader fills as the reader goes.
  explicit BinaryPropertyListReader(std::span<const std::uint8_t> file, PropertyListBytesLoader* loader = nullptr);

  std::uint64_t topObject() const noexcept { return topObject_; }

  // The object a reference names; raises dataCorrupted for a reference past
  // the object count, an offset outside the object area, an unknown marker or
  // an extent that leaves the object area.
  Object object(std::uint64_t reference, const CodingPathStep* path) const;

  // The reference in slot `slot` of an array (slot < count) or a dictionary
  // (keys in slots 0..count-1, values in count..2*count-1). The object's
  // extent was checked, so the slot lies inside the file.
  std::uint64_t reference(const Object& container, std::size_t slot) const;

  // The value of an integer object; 16-byte integers only when they fit.
  std::int64_t integer(const Object& object, const CodingPathStep* path) const;

  // The text of a string object as UTF-8; ASCII strings must hold only ASCII,
  // UTF-16 strings no unpaired surrogate.
  std::string string(const Object& object, const CodingPathStep* path);

  // The bytes of a data object.
  Bytes data(const Object& object, const CodingPathStep* path);

  // Whether a string object's text is exactly `ascii` (which holds only
  // ASCII). Compares at most ascii.size() characters and decodes nothing
  // else, so a key that is not asked for costs nothing to pass over.
  bool stringEquals(const Object& object, std::string_view ascii) const;

  // Whether a string object's text is well formed: ASCII strings hold only
  // ASCII, UTF-16 strings no unpaired surrogate. Decodes nothing.
  bool stringIsWellFormed(const Object& object) const;

  // Counts `amount` against the expansion budget; raises dataCorrupted when it
  // is used up.
  void spend(std::size_t amount, const CodingPathStep* path);

  // "a string", "an integer", ... for error messages.
  static std::string_view describe(Kind kind) noexcept;

 private:
  std::uint64_t bigEndian(std::size_t offset, std::size_t width) const;
  // The bytes [offset, offset + length), which the caller has checked lie
  // inside the file, loaded.
  const std::uint8_t* at(std::size_t offset, std::size_t length) const {
    if (loader_ != nullptr) loader_->load(offset, length);
    return file_.data() + offset;
  }
  [[noreturn]] static void corrupted(const CodingPathStep* path, const std::string& reason);

  std::span<const std::uint8_t> file_;
  PropertyListBytesLoader* loader_ = nullptr;
  std::size_t offsetSize_ = 0;
  std::size_t referenceSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t topObject_ = 0;
  std::size_t offsetTable_ = 0;  // also the end of the object area
  std::size_t budget_ = 0;
};

}  // namespace vesk::platform
