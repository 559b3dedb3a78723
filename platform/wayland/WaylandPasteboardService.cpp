// The pasteboards are the seat's selections. While a selection holds an offer
// it is one item, whose types are the offer's MIME types as announced and
// whose data is what the owner writes for each. Any other name is an empty
// pasteboard, as is "PRIMARY" where the protocol is too old to carry it.
// The targets that change the selection when converted (ReservedTargets.h)
// are left out as on X11, in case a compositor's X11 bridge passes them on.

#include "WaylandPasteboardService.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "posix/RunUniqueValue.h"
#include "ReservedTargets.h"
#include "WaylandDataDevice.h"
#include "WaylandPipeTransfer.h"

namespace vesk::platform {
namespace {

using wayland::Selection;
using wayland::WaylandDataDevice;
using wayland::WaylandOffer;

// The offer's types that may be read: all but the side-effect names, in the
// order announced, repeats kept.
std::vector<std::string> readableTypes(const WaylandOffer& offer) {
  std::vector<std::string> types;
  for (const std::string& type : offer.types()) {
    if (!hasSideEffects(type)) types.push_back(type);
  }
  return types;
}

// Everything one pasteboard handle uses, shared with its item.
struct WaylandSession {
  WaylandSession(std::shared_ptr<wayland::WaylandConnection> connection, Selection chosen)
      : device(std::move(connection)), selection(chosen) {}

  WaylandDataDevice device;
  Selection selection;
  // Once an owner has let one answer stall, it is asked nothing more in
  // this run, so that a silent owner costs one deadline, not one per type.
  bool ownerStoppedAnswering = false;
};

class WaylandPasteboardItem final : public PasteboardItem {
 public:
  WaylandPasteboardItem(std::shared_ptr<WaylandSession> session, std::shared_ptr<WaylandOffer> offer)
      : session_(std::move(session)), offer_(std::move(offer)) {}

  std::optional<std::vector<std::string>> types() override { return readableTypes(*offer_); }

  PasteboardData dataForType(const std::string& type, std::int64_t budget) override {
    const auto& offered = offer_->types();
    if (hasSideEffects(type) || std::find(offered.begin(), offered.end(), type) == offered.end()) {
      return PasteboardData::absent();
    }
    // A stalled answer, as on X11, is no answer, never a refusal.
    if (session_->ownerStoppedAnswering) return PasteboardData::unanswered();
    wayland::OfferAnswer answer = wayland::receiveOffer(session_->device.connection(), offer_->proxy(), type, budget);
    switch (answer.status) {
      case wayland::OfferAnswer::Status::present:
        return PasteboardData::present(std::move(answer.bytes));
      case wayland::OfferAnswer::Status::overBudget:
        return PasteboardData::overBudget();
      case wayland::OfferAnswer::Status::stalled:
        session_->ownerStoppedAnswering = true;
        break;
      case wayland::OfferAnswer::Status::failed:
        break;
    }
    // An owner here cannot refuse a type it offered (it can only write
    // nothing, which is empty data): what is left is no answer.
    return PasteboardData::unanswered();
  }

 private:
  std::shared_ptr<WaylandSession> session_;
  std::shared_ptr<WaylandOffer> offer_;
};

class WaylandPasteboard final : public Pasteboard {
 public:
  explicit WaylandPasteboard(std::shared_ptr<WaylandSession> session) : session_(std::move(session)) {}

  // Wayland names no owner, so an offer's contents cannot be told from the
  // next one's across runs: a selection that holds an offer gets a value
  // unique to this run, an empty one 0. Within the run, every announcement
  // of the selection after the first reading is a change; the later readings
  // make a round trip first, so that every change announced before them has
  // been counted.
  std::int64_t changeCount() override {
    if (!start_) {
      startAnnouncements_ = session_->device.announcements(session_->selection);
      start_ = session_->device.current(session_->selection) ? runUniqueValue() : 0;
      return *start_;
    }
    session_->device.connection().roundTrip();
    const std::int64_t changes = session_->device.announcements(session_->selection) - startAnnouncements_;
    return changes == 0 ? *start_ : -changes;
  }

  // One item while the selection holds an offer.
  std::optional<std::vector<std::shared_ptr<PasteboardItem>>> pasteboardItems() override {
    std::vector<std::shared_ptr<PasteboardItem>> items;
    if (auto offer = session_->device.current(session_->selection)) {
      items.push_back(std::make_shared<WaylandPasteboardItem>(session_, std::move(offer)));
    }
    return items;
  }

 private:
  std::shared_ptr<WaylandSession> session_;
  std::optional<std::int64_t> start_;
  std::int64_t startAnnouncements_ = 0;
};

// A name that is no selection here.
class EmptyPasteboard final : public Pasteboard {
 public:
  std::int64_t changeCount() override { return 0; }
  std::optional<std::vector<std::shared_ptr<PasteboardItem>>> pasteboardItems() override {
    return std::vector<std::shared_ptr<PasteboardItem>>{};
  }
};

class WaylandPasteboardService final : public PasteboardService {
 public:
  explicit WaylandPasteboardService(std::shared_ptr<wayland::WaylandConnection> connection)
      : connection_(std::move(connection)) {}

  std::unique_ptr<Pasteboard> pasteboardWithName(const std::string& name) override {
    const std::optional<Selection> selection = wayland::selectionNamed(name);
    if (!selection) return std::make_unique<EmptyPasteboard>();
    auto session = std::make_shared<WaylandSession>(connection_, *selection);
    if (*selection == Selection::primary && !session->device.hasPrimarySelection()) {
      return std::make_unique<EmptyPasteboard>();
    }
    return std::make_unique<WaylandPasteboard>(std::move(session));
  }

 private:
  std::shared_ptr<wayland::WaylandConnection> connection_;
};

}  // namespace

std::unique_ptr<PasteboardService> makeWaylandPasteboardService(
    std::shared_ptr<wayland::WaylandConnection> connection) {
  return std::make_unique<WaylandPasteboardService>(std::move(connection));
}

}  // namespace vesk::platform
