#pragma once

// The keyed decoding interface that records read themselves back from. A
// record's static `decode(Decoder&)` opens one keyed container and asks it for
// its fields in order; the property-list reader behind it finds each value by
// key in the file, checks its kind and builds it. Every failure is a
// DecodingError naming the value at fault; the first one ends the decode.
//
// Only what a record asks for is ever read: a dictionary's entries are found
// by comparing key strings, and the value under a key nobody asks for is never
// looked at, however it is made.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "../Bytes.h"  // relative: found beside plist/ here and when installed
#include "BinaryPropertyListReader.h"
#include "DecodingError.h"
#include "Encoding.h"  // CodingPathStep, shared with encoding

namespace vesk::platform {

class Decoder;

template <typename T>
concept DecodableRecord = requires(Decoder& decoder) {
  { T::decode(decoder) } -> std::same_as<T>;
};

// Containers nest at most this deep (the snapshot records need 6 levels); a
// deeper file is refused before the recursion can exhaust the stack.
inline constexpr std::size_t kMaximumDecodingDepth = 512;

// The containers open on the way from the top-level value to the one being
// read; it lives on the stack of the decode calls. Opening a container that
// is already on it means the file's references form a cycle.
struct OpenContainer {
  const OpenContainer* parent = nullptr;
  std::uint64_t object = 0;
  std::size_t depth = 0;
};

namespace decoding {

using Kind = BinaryPropertyListReader::Kind;

struct OpenedContainer {
  BinaryPropertyListReader::Object object;
  OpenContainer open;
};

// Opens the object `reference` as a container of `kind` (dictionary or
// array): null is valueNotFound, another kind typeMismatch, an object already
// open a cycle, one level too many a depth error. Charges the container's
// size against the reader's budget.
OpenedContainer openContainer(BinaryPropertyListReader& reader, std::uint64_t reference, Kind kind,
                              const CodingPathStep* path, const OpenContainer* parent);

// The key objects of a dictionary with few entries (every record's), kept
// from the check so that finding a key does not read them again.
struct DictionaryKeys {
  static constexpr std::size_t kKept = 8;
  std::array<BinaryPropertyListReader::Object, kKept> objects;
  bool kept = false;  // false: the dictionary has more entries, found by reading them
};

// Checks every key of a dictionary that a record opened: each must be a
// string with well-formed text, or the file is dataCorrupted, since another
// reader would refuse it or read a different key. The text checked is
// charged against the reader's budget.
DictionaryKeys checkKeys(BinaryPropertyListReader& reader, const BinaryPropertyListReader::Object& dictionary,
                         const CodingPathStep* dictionaryPath);

// The value under `key` in an opened dictionary, or nullopt; a key that
// occurs twice is dataCorrupted, since two readers could pick different values.
std::optional<std::uint64_t> findEntry(BinaryPropertyListReader& reader,
                                       const BinaryPropertyListReader::Object& dictionary, const DictionaryKeys& keys,
                                       std::string_view key, const CodingPathStep* dictionaryPath,
                                       const CodingPathStep& keyPath);

bool isNull(BinaryPropertyListReader& reader, std::uint64_t reference, const CodingPathStep& path);

[[noreturn]] void keyNotFound(const CodingPathStep& path, std::string_view key);
[[noreturn]] void valueNotFound(const CodingPathStep& path, std::string_view expected);

std::int64_t decodeInteger(BinaryPropertyListReader& reader, std::uint64_t reference, const CodingPathStep& path);
std::string decodeString(BinaryPropertyListReader& reader, std::uint64_t reference, const CodingPathStep& path);
Bytes decodeData(BinaryPropertyListReader& reader, std::uint64_t reference, const CodingPathStep& path);

template <typename T>
struct IsRecordVector : std::false_type {};
template <DecodableRecord Record>
struct IsRecordVector<std::vector<Record>> : std::true_type {};

template <typename T>
concept DecodableValue = std::same_as<T, std::int64_t> || std::same_as<T, std::string> || std::same_as<T, Bytes> ||
    DecodableRecord<T> || IsRecordVector<T>::value;

// What a read of T expects, for error messages.
template <DecodableValue T>
constexpr std::string_view expected() {
  if constexpr (std::same_as<T, std::int64_t>) {
    return "an integer";
  } else if constexpr (std::same_as<T, std::string>) {
    return "a string";
  } else if constexpr (std::same_as<T, Bytes>) {
    return "a data object";
  } else if constexpr (DecodableRecord<T>) {
    return "a dictionary";
  } else {
    return "an array";
  }
}

}  // namespace decoding

template <typename Keys>
class KeyedDecodingContainer;

// Where one value comes from: the top-level value, an entry of a dictionary or
// an element of an array.
class Decoder {
 public:
  Decoder(BinaryPropertyListReader& reader, std::uint64_t object, const CodingPathStep* path, const OpenContainer* open)
      : reader_(&reader), object_(object), path_(path), open_(open) {}

  // A keyed view of this value, which must be a dictionary.
  template <typename Keys>
  KeyedDecodingContainer<Keys> container() const {
    return KeyedDecodingContainer<Keys>(*reader_, object_, path_, open_);
  }

 private:
  BinaryPropertyListReader* reader_;
  std::uint64_t object_;
  const CodingPathStep* path_;
  const OpenContainer* open_;
};

// `Keys` is a record's key enumeration; stringValue(key) is found by
// argument-dependent lookup in the record's namespace. The container is built
// in place by Decoder::container() and stays where it is, because the values
// decoded through it point back at it.
template <typename Keys>
class KeyedDecodingContainer {
 public:
  KeyedDecodingContainer(BinaryPropertyListReader& reader, std::uint64_t object, const CodingPathStep* path,
                         const OpenContainer* parent)
      : reader_(&reader),
        path_(path),
        dictionary_(decoding::openContainer(reader, object, decoding::Kind::dictionary, path, parent)),
        keys_(decoding::checkKeys(reader, dictionary_.object, path)) {}
  KeyedDecodingContainer(const KeyedDecodingContainer&) = delete;
  KeyedDecodingContainer& operator=(const KeyedDecodingContainer&) = delete;

  // A required read: a missing key is keyNotFound, null is valueNotFound,
  // another kind typeMismatch.
  template <decoding::DecodableValue T>
  T decode(Keys key) {
    const CodingPathStep step{path_, stringValue(key)};
    const auto value = find(key, step);
    if (!value) decoding::keyNotFound(step, stringValue(key));
    if (decoding::isNull(*reader_, *value, step)) decoding::valueNotFound(step, decoding::expected<T>());
    return decodeValue<T>(*value, step);
  }

  // An optional read: absent when the key is missing or its value is null;
  // otherwise exactly a required read, errors included.
  template <decoding::DecodableValue T>
  std::optional<T> decodeIfPresent(Keys key) {
    const CodingPathStep step{path_, stringValue(key)};
    const auto value = find(key, step);
    if (!value || decoding::isNull(*reader_, *value, step)) return std::nullopt;
    return decodeValue<T>(*value, step);
  }

 private:
  std::optional<std::uint64_t> find(Keys key, const CodingPathStep& step) {
    return decoding::findEntry(*reader_, dictionary_.object, keys_, stringValue(key), path_, step);
  }

  template <typename T>
  T decodeValue(std::uint64_t value, const CodingPathStep& step) {
    if constexpr (std::same_as<T, std::int64_t>) {
      return decoding::decodeInteger(*reader_, value, step);
    } else if constexpr (std::same_as<T, std::string>) {
      return decoding::decodeString(*reader_, value, step);
    } else if constexpr (std::same_as<T, Bytes>) {
      return decoding::decodeData(*reader_, value, step);
    } else if constexpr (DecodableRecord<T>) {
      Decoder nested(*reader_, value, &step, &dictionary_.open);
      return T::decode(nested);
    } else {
      using Record = typename T::value_type;
      const decoding::OpenedContainer array =
          decoding::openContainer(*reader_, value, decoding::Kind::array, &step, &dictionary_.open);
      // Grows with the elements actually decoded rather than trusting the
      // count, and each element is charged for the record it becomes, so that
      // an array of references to one shared dictionary cannot multiply.
      T records;
      for (std::size_t i = 0; i < array.object.count; ++i) {
        const CodingPathStep element{&step, {}, i};
        reader_->spend(sizeof(Record), &element);
        Decoder nested(*reader_, reader_->reference(array.object, i), &element, &array.open);
        records.push_back(Record::decode(nested));
      }
      return records;
    }
  }

  BinaryPropertyListReader* reader_;
  const CodingPathStep* path_;
  const decoding::OpenedContainer dictionary_;
  const decoding::DictionaryKeys keys_;
};

}  // namespace vesk::platform
