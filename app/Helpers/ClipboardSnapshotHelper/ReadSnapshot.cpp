// Capturing one clipboard in two passes: count every item's types first, so
// that the item and type limits are decided before any data moves; then fetch
// each type's data under the byte limit, and accept the copy only if the
// change count did not move in between. When content marked secret is to be
// refused, every item's capture-pass list is taken before any data moves, so
// that the mark is seen before any other type is asked for.

#include <limits>

#include "ClipboardSnapshotFailureCodes.h"
#include "ClipboardSnapshotHelperMain.h"

namespace vesk {
namespace {

// Password managers (KeePassXC, KDE's Klipper, wl-copy --sensitive) mark
// what they copy with this type; "secret" asks history tools to keep away.
constexpr std::string_view kPasswordManagerHint = "x-kde-passwordManagerHint";
constexpr std::string_view kSecret = "secret";

ClipboardSnapshotHelperResponse failure(std::string_view code) {
  return ClipboardSnapshotHelperResponse{std::nullopt, std::string(code)};
}

enum class HintCheck { unmarked, secret, stalled };

// Asks each item that lists the hint for the hint alone, under a budget that
// lets no more than "secret" through. Any other answer (another value, a
// refusal, longer data) is no mark; an owner that does not answer is asked
// nothing more, as in the capture pass.
HintCheck checkHints(const std::vector<std::shared_ptr<platform::PasteboardItem>>& items,
                     const std::vector<platform::PasteboardTypeList>& typeLists) {
  for (std::size_t index = 0; index < items.size(); ++index) {
    const platform::PasteboardTypeList& types = typeLists[index];
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (types[i] != kPasswordManagerHint) continue;
      const platform::PasteboardData data =
          items[index]->dataForType(types[i], static_cast<std::int64_t>(kSecret.size()));
      if (data.status == platform::PasteboardData::Status::unanswered) return HintCheck::stalled;
      if (data.status == platform::PasteboardData::Status::present &&
          std::string_view(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()) == kSecret) {
        return HintCheck::secret;
      }
      break;  // a repeat of the hint in the same item says the same
    }
  }
  return HintCheck::unmarked;
}

ClipboardSnapshotHelperResponse capture(const Arguments& arguments, platform::PasteboardService& service) {
  const std::unique_ptr<platform::Pasteboard> pasteboard = service.pasteboardWithName(arguments.pasteboardName);
  const std::int64_t startChangeCount = pasteboard->changeCount();
  const auto items = pasteboard->pasteboardItems().value_or(std::vector<std::shared_ptr<platform::PasteboardItem>>{});

  if (static_cast<std::uint64_t>(items.size()) > static_cast<std::uint64_t>(arguments.maximumItems)) {
    return failure(failure_codes::kItemLimit);
  }

  // Counting pass: every item, no data. The sum cannot overflow in practice
  // (it counts strings held in memory), but saturate rather than wrap.
  std::int64_t typeTotal = 0;
  for (const auto& item : items) {
    const std::int64_t count = item->countTypes();
    typeTotal = count > std::numeric_limits<std::int64_t>::max() - typeTotal ? std::numeric_limits<std::int64_t>::max()
                                                                             : typeTotal + count;
  }
  if (typeTotal > arguments.maximumTypes) return failure(failure_codes::kTypeLimit);

  // Refusing: every capture-pass list first, then the mark, then data.
  // Otherwise each list is taken just before its item's data, as always.
  std::vector<platform::PasteboardTypeList> typeLists;
  if (arguments.sensitiveContent == SensitiveContent::refuse) {
    typeLists.reserve(items.size());
    for (const auto& item : items) typeLists.push_back(item->typeList().value_or(platform::PasteboardTypeList{}));
    switch (checkHints(items, typeLists)) {
      case HintCheck::secret:
        return failure(failure_codes::kSensitive);
      case HintCheck::stalled:
        return failure(failure_codes::kUnreadableType);
      case HintCheck::unmarked:
        break;
    }
  }

  ClipboardSnapshotWire snapshot;
  snapshot.sourceChangeCount = startChangeCount;
  snapshot.typeCount = typeTotal;
  snapshot.items.reserve(items.size());
  std::int64_t byteTotal = 0;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const auto& item = items[index];
    // The capture pass's own type list decides the representations.
    const platform::PasteboardTypeList types =
        typeLists.empty() ? item->typeList().value_or(platform::PasteboardTypeList{}) : std::move(typeLists[index]);
    ClipboardSnapshotWire::Item captured;
    bool anyOmitted = false;
    for (std::size_t i = 0; i < types.size(); ++i) {
      const std::string& type = types[i];
      platform::PasteboardData data = item->dataForType(type, arguments.maximumBytes - byteTotal);
      // A refusal may be passed over; a stalled owner is asked nothing more.
      if (data.status == platform::PasteboardData::Status::absent &&
          arguments.unreadableTypes == UnreadableTypes::omit) {
        anyOmitted = true;
        continue;
      }
      if (data.status == platform::PasteboardData::Status::absent ||
          data.status == platform::PasteboardData::Status::unanswered) {
        return failure(failure_codes::kUnreadableType);
      }
      if (data.status == platform::PasteboardData::Status::overBudget) return failure(failure_codes::kByteLimit);
      // byteTotal <= maximumBytes, so this compares without overflow.
      if (data.bytes.size() > static_cast<std::uint64_t>(arguments.maximumBytes - byteTotal)) {
        return failure(failure_codes::kByteLimit);
      }
      byteTotal += static_cast<std::int64_t>(data.bytes.size());
      // Only a captured type gets its own copy of the name.
      captured.representations.push_back({type, std::move(data.bytes)});
    }
    // Types were listed but every one was refused: nothing of the item is readable.
    if (captured.representations.empty() && anyOmitted) return failure(failure_codes::kUnreadableType);
    if (captured.representations.empty()) return failure(failure_codes::kEmptyItem);
    snapshot.items.push_back(std::move(captured));
  }

  if (pasteboard->changeCount() != startChangeCount) return failure(failure_codes::kChangedDuringRead);
  snapshot.byteCount = byteTotal;
  return ClipboardSnapshotHelperResponse{std::move(snapshot), std::nullopt};
}

}  // namespace

ClipboardSnapshotHelperResponse ClipboardSnapshotHelperMain::readSnapshot(const Arguments& arguments,
                                                                          platform::PasteboardService& service) {
  try {
    return capture(arguments, service);
  } catch (const platform::ClipboardUnavailable&) {
    return failure(failure_codes::kUnavailable);
  }
}

}  // namespace vesk
