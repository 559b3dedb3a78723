/*
 * Defines the nested records of a snapshot, from the whole clipboard through its items to their
 * typed data, and the key names they are stored under. Each record's CodingKeys cases serve as
 * indexes into the names of its CodingKeyTable specialization, and encode and decode refer to
 * fields through those cases.
 */
#pragma once

// One captured clipboard, as the helper writes it and a consumer reads it back.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"
#include "CodingKeys.h"
#include "plist/Decoding.h"
#include "plist/Encoding.h"

namespace vesk {

struct ClipboardSnapshotWire {
  struct Item {
    struct Representation {
      enum class CodingKeys { type, data };

      std::string type;  // the type identifier, as the clipboard lists it (UTF-8)
      Bytes data;        // the bytes for that type, unchanged; may be empty

      void encode(platform::Encoder& encoder) const;
      static Representation decode(platform::Decoder& decoder);
      friend bool operator==(const Representation&, const Representation&) = default;
    };

    enum class CodingKeys { representations };

    std::vector<Representation> representations;

    void encode(platform::Encoder& encoder) const;
    static Item decode(platform::Decoder& decoder);
    friend bool operator==(const Item&, const Item&) = default;
  };

  enum class CodingKeys { sourceChangeCount, items, typeCount, byteCount };

  // Taken before the items are listed; the capture succeeds only if the count is the same at the
  // end.
  std::int64_t sourceChangeCount = 0;
  std::vector<Item> items;
  // The counting pass's total, so it can exceed the representations stored when refused types are
  // omitted.
  std::int64_t typeCount = 0;
  // Sums the captured data only, without the type names.
  std::int64_t byteCount = 0;

  void encode(platform::Encoder& encoder) const;
  static ClipboardSnapshotWire decode(platform::Decoder& decoder);
  friend bool operator==(const ClipboardSnapshotWire&, const ClipboardSnapshotWire&) = default;
};

// The order must follow the enumeration: items is case 1 and picks names[1].
template <>
struct CodingKeyTable<ClipboardSnapshotWire::CodingKeys> {
  static constexpr std::array<std::string_view, 4> names{"sourceChangeCount", "items", "typeCount", "byteCount"};
};
template <>
struct CodingKeyTable<ClipboardSnapshotWire::Item::CodingKeys> {
  static constexpr std::array<std::string_view, 1> names{"representations"};
};
template <>
struct CodingKeyTable<ClipboardSnapshotWire::Item::Representation::CodingKeys> {
  static constexpr std::array<std::string_view, 2> names{"type", "data"};
};

}  // namespace vesk
