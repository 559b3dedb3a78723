#pragma once

// Naming the types a capture with --unreadable-types omit left out. The file
// records only how many types were listed (typeCount), so the clipboard's
// types are listed again and compared with what was saved, as long as the
// clipboard is still the one captured.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Deadline.h"

namespace vesk::save {

using ItemTypes = std::vector<std::vector<std::string>>;

struct SavedTypes {
  std::int64_t sourceChangeCount = 0;
  std::int64_t typeCount = 0;  // the types listed when it was captured
  ItemTypes items;             // each item's saved representations' types, in order
};

// (item, type) for each listed type that was not saved, a multiset difference
// per item; nullopt when the item counts differ.
std::optional<std::vector<std::pair<std::size_t, std::string>>> missingTypes(const ItemTypes& listed,
                                                                             const ItemTypes& saved);

// The one line (without the command's name) that says which types were left
// out, or how many when they cannot be named; nullopt when none were.
// Lists the clipboard `pasteboardName` by `deadline`.
std::optional<std::string> omittedTypesNote(const SavedTypes& saved, const std::string& pasteboardName,
                                            platform::Deadline deadline);

}  // namespace vesk::save
