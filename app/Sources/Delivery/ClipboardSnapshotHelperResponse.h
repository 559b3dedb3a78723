#pragma once

// The one record stored in a snapshot file: the snapshot on success, or the
// failure code that says why the capture was refused.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ClipboardSnapshotWire.h"

namespace vesk {

struct ClipboardSnapshotHelperResponse {
  enum class CodingKeys { snapshot, failure };

  std::optional<ClipboardSnapshotWire> snapshot;
  std::optional<std::string> failure;

  void encode(platform::Encoder& encoder) const;
  static ClipboardSnapshotHelperResponse decode(platform::Decoder& decoder);
  friend bool operator==(const ClipboardSnapshotHelperResponse&, const ClipboardSnapshotHelperResponse&) = default;
};

template <>
struct CodingKeyTable<ClipboardSnapshotHelperResponse::CodingKeys> {
  static constexpr std::array<std::string_view, 2> names{"snapshot", "failure"};
};

}  // namespace vesk
