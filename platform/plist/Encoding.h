#pragma once

// The keyed encoding interface that records write themselves into. A record's
// `encode(Encoder&)` opens one keyed container and hands it its fields in order;
// the property-list encoder behind it turns that into a binary property list.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../Bytes.h"  // relative: found beside plist/ here and when installed

namespace vesk::platform {

// Raised when a value cannot be represented; `codingPath` names the value,
// for example "snapshot.items[0].representations[1].type".
class EncodingError : public std::runtime_error {
 public:
  EncodingError(std::string codingPath, const std::string& reason)
      : std::runtime_error(codingPath.empty() ? reason : codingPath + ": " + reason),
        codingPath_(std::move(codingPath)) {}
  const std::string& codingPath() const noexcept { return codingPath_; }

 private:
  std::string codingPath_;
};

class PropertyListObjectTable;

// A whole file as pieces to be written one after another: the small parts
// (header, markers, references, strings, small data, offset table, trailer)
// gathered in one buffer, and each large data object referenced in the
// record that holds it, so that writing the file copies no payload. The
// records must outlive it.
struct EncodedPropertyList {
  // Data objects from this size on are referenced rather than copied.
  static constexpr std::size_t kReferencedDataBytes = 64 * 1024;

  struct Piece {
    const std::uint8_t* external = nullptr;  // a record's bytes, or nullptr: smallParts from `offset`
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  Bytes smallParts;
  std::vector<Piece> pieces;  // empty: smallParts is the whole file
  std::size_t size = 0;       // of the whole file

  // The pieces in file order.
  std::vector<std::span<const std::uint8_t>> spans() const;
};

// One step of the path from the root to the value being written; lives on the
// stack of the encode calls, so that building a path costs nothing until an
// error needs it.
struct CodingPathStep {
  const CodingPathStep* parent = nullptr;
  std::string_view key;   // set for a dictionary entry
  std::size_t index = 0;  // used when key is empty: an array element
  std::string render() const;
};

template <typename Keys>
class KeyedEncodingContainer;

// Where one value goes: the top-level value, an entry of a dictionary or an
// element of an array.
class Encoder {
 public:
  Encoder(PropertyListObjectTable& table, std::uint32_t slot, const CodingPathStep* path)
      : table_(&table), slot_(slot), path_(path) {}

  template <typename Keys>
  KeyedEncodingContainer<Keys> container();

 private:
  PropertyListObjectTable* table_;
  std::uint32_t slot_;
  const CodingPathStep* path_;
};

template <typename T>
concept EncodableRecord = requires(const T& value, Encoder& encoder) {
  value.encode(encoder);
};

// The object table the encoder fills; records never see it directly.
class PropertyListObjectTable {
 public:
  PropertyListObjectTable();
  ~PropertyListObjectTable();
  PropertyListObjectTable(const PropertyListObjectTable&) = delete;
  PropertyListObjectTable& operator=(const PropertyListObjectTable&) = delete;

  std::uint32_t placeholder();  // a slot whose kind is decided by what is written into it
  void makeDictionary(std::uint32_t slot);
  void makeArray(std::uint32_t slot, std::size_t reserve);
  std::uint32_t integer(std::int64_t value);
  // The text must outlive the table (records outlive their encoding).
  std::uint32_t string(std::string_view utf8, const CodingPathStep& path);
  std::uint32_t data(const Bytes& bytes);
  void addEntry(std::uint32_t dictionary, std::uint32_t key, std::uint32_t value);
  void addElement(std::uint32_t array, std::uint32_t element);

  // The whole file: header, objects, offset table and trailer.
  Bytes serialize(std::uint32_t root) const;
  // The same file in pieces, large data objects referenced rather than copied
  // when `referenceLargeData` is set.
  EncodedPropertyList serialize(std::uint32_t root, bool referenceLargeData) const;

 private:
  struct Impl;
  Impl* impl_;
};

// `Keys` is a record's key enumeration; stringValue(key) is found by
// argument-dependent lookup in the record's namespace.
template <typename Keys>
class KeyedEncodingContainer {
 public:
  KeyedEncodingContainer(PropertyListObjectTable& table, std::uint32_t dictionary, const CodingPathStep* path)
      : table_(&table), dictionary_(dictionary), path_(path) {}

  void encode(std::int64_t value, Keys key) { put(key, table_->integer(value)); }

  void encode(const std::string& value, Keys key) {
    CodingPathStep step{path_, stringValue(key)};
    put(key, table_->string(value, step));
  }

  void encode(const Bytes& value, Keys key) { put(key, table_->data(value)); }

  template <EncodableRecord Record>
  void encode(const Record& value, Keys key) {
    CodingPathStep step{path_, stringValue(key)};
    const std::uint32_t slot = table_->placeholder();
    put(key, slot);
    Encoder nested(*table_, slot, &step);
    value.encode(nested);
  }

  template <EncodableRecord Record>
  void encode(const std::vector<Record>& values, Keys key) {
    CodingPathStep step{path_, stringValue(key)};
    const std::uint32_t array = table_->placeholder();
    table_->makeArray(array, values.size());
    put(key, array);
    for (std::size_t i = 0; i < values.size(); ++i) {
      CodingPathStep element{&step, {}, i};
      const std::uint32_t slot = table_->placeholder();
      table_->addElement(array, slot);
      Encoder nested(*table_, slot, &element);
      values[i].encode(nested);
    }
  }

  // An absent value writes no entry at all.
  template <typename T>
  void encodeIfPresent(const std::optional<T>& value, Keys key) {
    if (value) encode(*value, key);
  }

 private:
  void put(Keys key, std::uint32_t value) {
    CodingPathStep step{path_, stringValue(key)};
    table_->addEntry(dictionary_, table_->string(stringValue(key), step), value);
  }

  PropertyListObjectTable* table_;
  std::uint32_t dictionary_;
  const CodingPathStep* path_;
};

template <typename Keys>
KeyedEncodingContainer<Keys> Encoder::container() {
  table_->makeDictionary(slot_);
  return KeyedEncodingContainer<Keys>(*table_, slot_, path_);
}

}  // namespace vesk::platform
