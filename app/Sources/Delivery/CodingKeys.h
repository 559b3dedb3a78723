#pragma once

// What every record's key enumeration offers. A record declares
// `enum class CodingKeys` with one case per field, in field order, and lists the
// key strings in a CodingKeyTable specialization. Keys have no integer form, and
// a string becomes a key only by exact, case-sensitive, whole-string match.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

template <typename Keys>
struct CodingKeyTable;  // specialized per record: static constexpr std::array<std::string_view, N> names

template <typename Keys>
concept CodingKey = requires {
  CodingKeyTable<Keys>::names;
};

template <CodingKey Keys>
constexpr std::string_view stringValue(Keys key) {
  return CodingKeyTable<Keys>::names[static_cast<std::size_t>(key)];
}

template <CodingKey Keys>
constexpr std::optional<int> intValue(Keys) {
  return std::nullopt;
}

template <CodingKey Keys>
constexpr std::optional<Keys> codingKey(std::string_view text) {
  const auto& names = CodingKeyTable<Keys>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<Keys>(i);
  }
  return std::nullopt;
}

template <CodingKey Keys>
constexpr std::optional<Keys> codingKey(int) {
  return std::nullopt;
}

// For diagnostics only; never written to a file.
template <CodingKey Keys>
std::string description(Keys key) {
  return "CodingKeys(stringValue: \"" + std::string(stringValue(key)) + "\", intValue: nil)";
}

}  // namespace vesk
