#pragma once

// The targets whose answer the ICCCM types: a requestor that checks the type
// (and format) of what it reads expects these, not the target's own name as
// 8-bit data. A snapshot keeps only a target's name and its bytes (32-bit data
// in the capturing client's own layout, as xcb hands it over), so serving it
// back goes by this table. Plain names, so that it can be tested without X.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vesk::platform::x11 {

struct TargetTyping {
  std::string_view type;  // the type's atom name; kEncodingType for text in the owner's choice
  std::uint8_t format = 8;
};

// The type of TEXT and of the targets the ICCCM types TEXT: the encoding the
// bytes are in (see textEncodingType).
inline constexpr std::string_view kEncodingType = "TEXT";

// How the ICCCM types `target` (a Latin-1 atom name); nullopt for a target it
// does not type, or types in more than one way (PROCESS, TASK), or that is the
// protocol's own.
std::optional<TargetTyping> icccmTyping(std::string_view target);

// UTF8_STRING for bytes that are valid UTF-8, else STRING (Latin-1).
std::string_view textEncodingType(std::span<const std::uint8_t> bytes);

bool isValidUtf8(std::span<const std::uint8_t> bytes);

}  // namespace vesk::platform::x11
