#pragma once

// The target names no backend may read or offer data under: the X11 selection
// protocol's (ICCCM) own, which name no data, and the three whose conversion
// changes the selection instead of reading it. A reader neither lists nor
// converts them, and an owner cannot offer data under them; a compositor's X11
// bridge may pass them on, so the Wayland backend leaves them out too.

#include <algorithm>
#include <array>
#include <string_view>

namespace vesk::platform {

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

inline constexpr std::array<std::string_view, 8> kReservedTargets{
    kTargets, kMultiple, kTimestamp, kSaveTargets, kIncr, kDelete, kInsertSelection, kInsertProperty};

constexpr bool isReservedTarget(std::string_view name) {
  return std::find(kReservedTargets.begin(), kReservedTargets.end(), name) != kReservedTargets.end();
}

constexpr bool hasSideEffects(std::string_view name) {
  return std::find(kSideEffectTargets.begin(), kSideEffectTargets.end(), name) != kSideEffectTargets.end();
}

static_assert(std::all_of(kSideEffectTargets.begin(), kSideEffectTargets.end(), isReservedTarget));

}  // namespace vesk::platform
