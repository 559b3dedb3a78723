#pragma once

// The failure codes a snapshot file can carry in its "failure" entry.

#include <array>
#include <string_view>

namespace vesk::failure_codes {

inline constexpr std::string_view kItemLimit = "item-limit";
inline constexpr std::string_view kTypeLimit = "type-limit";
inline constexpr std::string_view kByteLimit = "byte-limit";
inline constexpr std::string_view kUnreadableType = "unreadable-type";
inline constexpr std::string_view kEmptyItem = "empty-item";
inline constexpr std::string_view kChangedDuringRead = "changed-during-read";
// The clipboard service could not be reached, or the connection to it was
// lost during the read.
inline constexpr std::string_view kUnavailable = "unavailable";

// A password manager marked the content secret (x-kde-passwordManagerHint
// holding "secret") and the capture was asked to refuse such content.
inline constexpr std::string_view kSensitive = "sensitive";

inline constexpr std::array<std::string_view, 8> kAll{kItemLimit, kTypeLimit,         kByteLimit,   kUnreadableType,
                                                      kEmptyItem, kChangedDuringRead, kUnavailable, kSensitive};

}  // namespace vesk::failure_codes
