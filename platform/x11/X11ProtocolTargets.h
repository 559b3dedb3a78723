#pragma once

// The names that the selection protocol (ICCCM) uses for itself. They name no
// data: a reader neither lists nor converts them, and an owner cannot offer
// data under them. Plain names, so that a backend without X can leave them
// out too.

#include <algorithm>
#include <array>
#include <string_view>

namespace vesk::platform::x11 {

inline constexpr std::string_view kTargets = "TARGETS";
inline constexpr std::string_view kMultiple = "MULTIPLE";
inline constexpr std::string_view kTimestamp = "TIMESTAMP";
inline constexpr std::string_view kSaveTargets = "SAVE_TARGETS";
inline constexpr std::string_view kIncr = "INCR";
inline constexpr std::string_view kDelete = "DELETE";
inline constexpr std::string_view kInsertSelection = "INSERT_SELECTION";
inline constexpr std::string_view kInsertProperty = "INSERT_PROPERTY";

// Converting one of these changes the selection instead of reading it.
inline constexpr std::array<std::string_view, 3> kSideEffectTargets{kDelete, kInsertSelection, kInsertProperty};

inline constexpr std::array<std::string_view, 8> kProtocolTargets{
    kTargets, kMultiple, kTimestamp, kSaveTargets, kIncr, kDelete, kInsertSelection, kInsertProperty};

constexpr bool isProtocolTarget(std::string_view name) {
  return std::find(kProtocolTargets.begin(), kProtocolTargets.end(), name) != kProtocolTargets.end();
}

static_assert(std::all_of(kSideEffectTargets.begin(), kSideEffectTargets.end(), isProtocolTarget));

}  // namespace vesk::platform::x11
