// The pasteboards are the X11 selections. A pasteboard's name is its
// selection atom's name ("CLIPBOARD", "PRIMARY", ...); while the selection
// has an owner it holds one item, whose types are the owner's TARGETS answer
// and whose data is the owner's answer for each target.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "Pasteboard.h"
#include "ReservedTargets.h"
#include "X11Atoms.h"
#include "X11ChangeCounter.h"
#include "X11Connection.h"
#include "X11PasteboardService.h"
#include "X11SelectionTransfer.h"

namespace vesk::platform {
namespace {

using x11::SelectionAnswer;

// A TARGETS answer longer than this (a quarter of a million targets) is
// taken for no answer rather than held.
constexpr std::int64_t kMaximumTargetsBytes = 1 << 20;

// A TIMESTAMP answer is one 32-bit item; a little room for a sloppy owner.
constexpr std::int64_t kMaximumTimestampBytes = 64;

// Everything one pasteboard handle uses, shared with its item.
class X11Session {
 public:
  X11Session(const std::string& name, Deadline runDeadline)
      : connection_(runDeadline), selection_(x11::lookUpAtom(connection_, name)) {
    // A name that is no atom has no owner: there is nobody to ask.
    if (selection_ != XCB_ATOM_NONE) {
      // Owners often intern TARGETS only when first asked for it, so a fresh
      // server may not have it yet: the asker creates it, as requestors do.
      targets_ = connection_.protocolAtoms().interned(kTargets);
      transfer_ = std::make_unique<x11::X11SelectionTransfer>(connection_, selection_);
    }
    counter_ = std::make_unique<x11::X11ChangeCounter>(connection_, selection_, name);
  }

  std::int64_t changeCount() {
    return counter_->reading([this]() -> std::optional<std::uint32_t> {
      // Only an owner that lists TIMESTAMP is asked for it: some owners answer
      // every target with their data, and a large answer there would start an
      // incremental transfer that must be taken to its end (and thrown away)
      // before the owner can serve anything else.
      const auto listed = listedTargets();
      const xcb_atom_t timestamp = connection_.protocolAtoms().known(kTimestamp);
      if (!listed || timestamp == XCB_ATOM_NONE ||
          std::find(listed->begin(), listed->end(), timestamp) == listed->end()) {
        return std::nullopt;
      }
      const SelectionAnswer answer = transfer_->convert(timestamp, kMaximumTimestampBytes);
      if (answer.status != SelectionAnswer::Status::present || answer.format != 32 || answer.bytes.size() < 4) {
        return std::nullopt;
      }
      std::uint32_t time = 0;
      std::memcpy(&time, answer.bytes.data(), sizeof time);
      // 0 is CurrentTime, no moment at which the selection was taken: Tk
      // answers it for its whole life while its content changes, so it
      // identifies nothing.
      if (time == XCB_CURRENT_TIME) return std::nullopt;
      return time;
    });
  }

  bool isOwned() { return transfer_ && x11::selectionOwner(connection_, selection_) != XCB_WINDOW_NONE; }

  // Counted on atom numbers alone: no name is built for a list the type limit
  // may refuse. A number that is no atom counts here and is left out of the
  // named list.
  std::int64_t countTypes() {
    return static_cast<std::int64_t>(targetAtoms().value_or(std::vector<xcb_atom_t>{}).size());
  }

  // The data targets by name, in the owner's order with repeats kept. Each
  // distinct atom's name is asked for once and shared by all its listings.
  std::optional<PasteboardTypeList> typeList() {
    const auto atoms = targetAtoms();
    if (!atoms) return std::nullopt;
    names_.learnNames(*atoms);
    PasteboardTypeList names;
    names.reserve(atoms->size());
    for (const xcb_atom_t atom : *atoms) {
      if (auto name = names_.knownName(atom)) names.push_back(std::move(name));
    }
    return names;
  }

  std::optional<std::vector<std::string>> types() {
    const auto shared = typeList();
    if (!shared) return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < shared->size(); ++i) names.push_back((*shared)[i]);
    return names;
  }

  PasteboardData dataForType(const std::string& type, std::int64_t budget) {
    // The protocol's own targets name no data, and converting DELETE or an
    // INSERT_ target would change the selection.
    if (!transfer_ || isReservedTarget(type)) return PasteboardData::absent();
    SelectionAnswer answer = transfer_->convert(names_.atomNamed(type), budget);
    switch (answer.status) {
      case SelectionAnswer::Status::present:
        return PasteboardData::present(std::move(answer.bytes));
      case SelectionAnswer::Status::overBudget:
        return PasteboardData::overBudget();
      case SelectionAnswer::Status::unanswered:
        return PasteboardData::unanswered();
      case SelectionAnswer::Status::refused:
        break;
    }
    return PasteboardData::absent();
  }

 private:
  // The owner's TARGETS answer as it is; nullopt when it gives none.
  std::optional<std::vector<xcb_atom_t>> listedTargets() {
    if (!transfer_) return std::nullopt;
    const SelectionAnswer answer = transfer_->convert(targets_, kMaximumTargetsBytes);
    // An atom list is 32-bit items; anything else is no answer.
    if (answer.status != SelectionAnswer::Status::present || answer.format != 32) return std::nullopt;
    std::vector<xcb_atom_t> atoms(answer.bytes.size() / 4);
    std::memcpy(atoms.data(), answer.bytes.data(), atoms.size() * 4);
    // A protocol target that is no atom yet cannot be listed, and is looked
    // for again with the next list (an owner creates it before listing it);
    // none is created here.
    connection_.protocolAtoms().lookUpUnknown();
    return atoms;
  }

  // The owner's TARGETS answer as data targets, in its order, repeats kept;
  // nullopt when it gives none. Atom 0 and the protocol's own targets, which
  // name no data, are left out, recognized by number.
  std::optional<std::vector<xcb_atom_t>> targetAtoms() {
    auto atoms = listedTargets();
    if (!atoms) return std::nullopt;
    const auto& protocol = connection_.protocolAtoms().known();
    const auto namesNoData = [&protocol](xcb_atom_t atom) {
      return atom == XCB_ATOM_NONE || std::find(protocol.begin(), protocol.end(), atom) != protocol.end();
    };
    atoms->erase(std::remove_if(atoms->begin(), atoms->end(), namesNoData), atoms->end());
    return atoms;
  }

  x11::X11Connection connection_;
  x11::X11AtomNames names_{connection_};
  xcb_atom_t selection_;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  std::unique_ptr<x11::X11SelectionTransfer> transfer_;
  std::unique_ptr<x11::X11ChangeCounter> counter_;
};

class X11PasteboardItem final : public PasteboardItem {
 public:
  explicit X11PasteboardItem(std::shared_ptr<X11Session> session) : session_(std::move(session)) {}

  std::optional<std::vector<std::string>> types() override { return session_->types(); }

  std::int64_t countTypes() override { return session_->countTypes(); }

  std::optional<PasteboardTypeList> typeList() override { return session_->typeList(); }

  PasteboardData dataForType(const std::string& type, std::int64_t budget) override {
    return session_->dataForType(type, budget);
  }

 private:
  std::shared_ptr<X11Session> session_;
};

class X11Pasteboard final : public Pasteboard {
 public:
  X11Pasteboard(const std::string& name, Deadline runDeadline)
      : session_(std::make_shared<X11Session>(name, runDeadline)) {}

  std::int64_t changeCount() override { return session_->changeCount(); }

  // One item while the selection has an owner.
  std::optional<std::vector<std::shared_ptr<PasteboardItem>>> pasteboardItems() override {
    std::vector<std::shared_ptr<PasteboardItem>> items;
    if (session_->isOwned()) items.push_back(std::make_shared<X11PasteboardItem>(session_));
    return items;
  }

 private:
  std::shared_ptr<X11Session> session_;
};

class X11PasteboardService final : public PasteboardService {
 public:
  explicit X11PasteboardService(Deadline runDeadline) : runDeadline_(runDeadline) {}

  std::unique_ptr<Pasteboard> pasteboardWithName(const std::string& name) override {
    return std::make_unique<X11Pasteboard>(name, runDeadline_);
  }

 private:
  Deadline runDeadline_;
};

}  // namespace

std::unique_ptr<PasteboardService> makeX11PasteboardService(Deadline runDeadline) {
  return std::make_unique<X11PasteboardService>(runDeadline);
}

}  // namespace vesk::platform
