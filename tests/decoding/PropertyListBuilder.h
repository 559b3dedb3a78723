#pragma once

// Assembles binary property lists object by object with every layout choice
// in the test's hands: integer widths, string encodings, shared objects, entry
// order, count forms, offset and reference sizes, and the trailer's fields.
// Tests use it to make the well-formed variants that other writers produce
// and the malformed files that a hostile one could.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Bytes.h"

namespace vesk::testing {

class PropertyListBuilder {
 public:
  using Ref = std::uint64_t;

  struct Layout {
    unsigned offsetSize = 0;     // 0: the narrowest that holds every offset
    unsigned referenceSize = 0;  // 0: the narrowest that holds every reference
    // 0: counts below 15 stay in the marker; 1, 2, 4 or 8: every count is an
    // integer object of that width after the marker (allowed, if unusual).
    unsigned extendedCountWidth = 0;
    // Trailer fields written instead of the true ones.
    std::optional<std::uint64_t> objectCount;
    std::optional<std::uint64_t> topObject;
    std::optional<std::uint64_t> offsetTableOffset;
  };

  // width 0: the narrowest a writer would choose (negative values take 8).
  Ref integer(std::int64_t value, unsigned width = 0);
  // A 16-byte integer object with the given halves.
  Ref integer128(std::uint64_t high, std::uint64_t low);
  Ref ascii(std::string_view text);  // written as given, even if not ASCII
  Ref utf16(std::u16string_view units);
  Ref string(std::string_view utf8);  // ASCII when it can be, UTF-16 otherwise
  Ref data(const Bytes& bytes);
  Ref null();
  Ref boolean(bool value);
  Ref real(double value);
  Ref array(std::vector<Ref> elements);
  Ref set(std::vector<Ref> elements);
  Ref dictionary(std::vector<std::pair<Ref, Ref>> entries);
  // Any bytes as one object, for markers and counts that no writer makes.
  Ref raw(Bytes bytes);
  // A container whose contents are set later, so that it can refer to itself
  // or to a container that holds it.
  Ref placeholder();
  void fillArray(Ref slot, std::vector<Ref> elements);
  void fillDictionary(Ref slot, std::vector<std::pair<Ref, Ref>> entries);
  // Makes `slot` start at the same offset as `target` (offset aliasing).
  void alias(Ref slot, Ref target);

  // A value from JSON: objects become dictionaries in the JSON's own key
  // order, {"$data": "<hex>"} a data object, null the null object.
  Ref fromJson(const nlohmann::ordered_json& value);

  Bytes build(Ref top, const Layout& layout) const;
  Bytes build(Ref top) const { return build(top, Layout{}); }

 private:
  struct Object {
    std::uint8_t marker = 0;
    bool counted = false;  // marker's low nibble holds a count (or 15 and an integer)
    std::uint64_t count = 0;
    Bytes payload;          // content of a leaf
    std::vector<Ref> refs;  // elements, or keys then values
    std::optional<Ref> aliasOf;
  };
  Ref add(Object object);
  Ref counted(std::uint8_t marker, std::uint64_t count, Bytes payload, std::vector<Ref> refs);

  std::vector<Object> objects_;
};

// One-line JSON literals for test tables keep their key order.
nlohmann::ordered_json orderedJson(std::string_view text);

}  // namespace vesk::testing
