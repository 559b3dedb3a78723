/*
 * Works out which clipboard types a capture listed but did not save, and words that as one line.
 * How many were omitted follows from the saved numbers alone. Naming them needs a second listing
 * of the live clipboard, used only if the change count matches the captured one before and after
 * it, and compared with the saved types item by item. When no names can be had, the line gives the
 * count.
 */
#include "OmittedTypes.h"

#include <algorithm>
#include <exception>
#include <map>

#include "Pasteboard.h"

namespace vesk::save {
namespace {

// An owner's type names may hold anything; the note stays one line.
std::string printable(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    // Without the cast, a signed char would make the bytes of non-ASCII UTF-8 text negative, and
    // each would become a question mark.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

std::string typesCount(std::int64_t count) { return std::to_string(count) + (count == 1 ? " type" : " types"); }

// The clipboard's types per item, if it is still the one captured.
std::optional<ItemTypes> listAgain(const std::string& pasteboardName, std::int64_t changeCount,
                                   platform::Deadline deadline) {
  auto pasteboard = platform::makeSystemPasteboardService(deadline)->pasteboardWithName(pasteboardName);
  if (pasteboard->changeCount() != changeCount) return std::nullopt;
  ItemTypes listed;
  for (const auto& item :
       pasteboard->pasteboardItems().value_or(std::vector<std::shared_ptr<platform::PasteboardItem>>{})) {
    listed.push_back(item->types().value_or(std::vector<std::string>{}));
  }
  // Listed while still the same clipboard.
  if (pasteboard->changeCount() != changeCount) return std::nullopt;
  return listed;
}

}  // namespace

std::optional<std::vector<std::pair<std::size_t, std::string>>> missingTypes(const ItemTypes& listed,
                                                                             const ItemTypes& saved) {
  // Items are paired by index, so differing counts leave nothing to compare.
  if (listed.size() != saved.size()) return std::nullopt;
  std::vector<std::pair<std::size_t, std::string>> missing;
  for (std::size_t item = 0; item < listed.size(); ++item) {
    // Counts the saved copies not yet matched. With a, b saved and a, a, b listed, the first a
    // uses up the count, the second is reported missing and b matches.
    std::map<std::string, int> left;
    for (const std::string& type : saved[item]) ++left[type];
    for (const std::string& type : listed[item]) {
      if (left[type] > 0) {
        --left[type];
      } else {
        missing.emplace_back(item, type);
      }
    }
  }
  return missing;
}

std::optional<std::string> omittedTypesNote(const SavedTypes& saved, const std::string& pasteboardName,
                                            platform::Deadline deadline) {
  std::int64_t representations = 0;
  for (const auto& item : saved.items) representations += static_cast<std::int64_t>(item.size());
  // With a typeCount of 5 and two items holding 3 and 1 representations, 1 type was omitted.
  const std::int64_t omitted = saved.typeCount - representations;
  if (omitted <= 0) return std::nullopt;

  const std::string unnamed = "left out " + typesCount(omitted) + " the owner refused (not named: ";
  std::optional<ItemTypes> listed;
  try {
    listed = listAgain(pasteboardName, saved.sourceChangeCount, deadline);
  } catch (const std::exception&) {
    return unnamed + "the clipboard could not be listed again)";
  }
  const auto missing = listed ? missingTypes(*listed, saved.items) : std::nullopt;
  // An empty difference contradicts the positive count above, so no names are given.
  if (!missing || missing->empty()) return unnamed + "the clipboard may have changed since)";
  std::string note = "left out ";
  for (std::size_t i = 0; i < missing->size(); ++i) {
    if (i > 0) note += ", ";
    note += printable((*missing)[i].second) + " (item " + std::to_string((*missing)[i].first) + ")";
  }
  return note + ": the owner refused " + (missing->size() == 1 ? "it" : "them");
}

}  // namespace vesk::save
