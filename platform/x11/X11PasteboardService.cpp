// The pasteboards are the X11 selections. A pasteboard's name is its
// selection atom's name ("CLIPBOARD", "PRIMARY", ...); while the selection
// has an owner it holds one item, whose types are the owner's TARGETS answer
// and whose data is the owner's answer for each target.

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "Pasteboard.h"
#include "X11Atoms.h"
#include "X11ChangeCounter.h"
#include "X11Connection.h"
#include "X11PasteboardService.h"
#include "X11SelectionTransfer.h"

namespace vesk::platform {
namespace {

using x11::SelectionAnswer;

// Targets that name no data. DELETE and the INSERT_ targets would change the
// selection if asked for, so they are neither listed nor ever converted.
constexpr std::array<std::string_view, 8> kNonDataTargets{
    "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "INCR", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};

// A TARGETS answer longer than this (a quarter of a million targets) is
// taken for no answer rather than held.
constexpr std::int64_t kMaximumTargetsBytes = 1 << 20;

// A TIMESTAMP answer is one 32-bit item; a little room for a sloppy owner.
constexpr std::int64_t kMaximumTimestampBytes = 64;

bool isDataTarget(std::string_view name) {
  return std::find(kNonDataTargets.begin(), kNonDataTargets.end(), name) == kNonDataTargets.end();
}

// Everything one pasteboard handle uses, shared with its item.
class X11Session {
 public:
  X11Session(const std::string& name, Deadline runDeadline)
      : connection_(runDeadline), selection_(x11::lookUpAtom(connection_, name)) {
    // A name that is no atom has no owner: there is nobody to ask.
    if (selection_ != XCB_ATOM_NONE) {
      // Owners often intern TARGETS only when first asked for it, so a fresh
      // server may not have it yet: the asker creates it, as requestors do.
      targets_ = x11::internAtom(connection_, "TARGETS");
      transfer_ = std::make_unique<x11::X11SelectionTransfer>(connection_, selection_);
    }
    counter_ = std::make_unique<x11::X11ChangeCounter>(connection_, selection_, name);
  }

  std::int64_t changeCount() {
    return counter_->reading([this]() -> std::optional<std::uint32_t> {
      // Only an owner that lists TIMESTAMP is asked for it: some owners answer
      // every target with their data, and a large answer there would start an
      // incremental transfer that such an owner may never recover from when
      // we stop it.
      const auto listed = listedTargets();
      const xcb_atom_t timestamp = nonDataAtoms_[kTimestampIndex];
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
  std::int64_t countTypes() { return static_cast<std::int64_t>(targetAtoms().value_or(std::vector<xcb_atom_t>{}).size()); }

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
    if (!transfer_ || !isDataTarget(type)) return PasteboardData::absent();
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
  static constexpr std::size_t kTimestampIndex = 2;
  static_assert(kNonDataTargets[kTimestampIndex] == "TIMESTAMP");

  // The owner's TARGETS answer as it is; nullopt when it gives none.
  std::optional<std::vector<xcb_atom_t>> listedTargets() {
    if (!transfer_) return std::nullopt;
    const SelectionAnswer answer = transfer_->convert(targets_, kMaximumTargetsBytes);
    // An atom list is 32-bit items; anything else is no answer.
    if (answer.status != SelectionAnswer::Status::present || answer.format != 32) return std::nullopt;
    std::vector<xcb_atom_t> atoms(answer.bytes.size() / 4);
    std::memcpy(atoms.data(), answer.bytes.data(), atoms.size() * 4);
    lookUpNonDataAtoms();
    return atoms;
  }

  // The owner's TARGETS answer as data targets, in its order, repeats kept;
  // nullopt when it gives none. Atom 0 and the targets that name no data are
  // left out, recognized by number.
  std::optional<std::vector<xcb_atom_t>> targetAtoms() {
    auto atoms = listedTargets();
    if (!atoms) return std::nullopt;
    const auto namesNoData = [this](xcb_atom_t atom) {
      return atom == XCB_ATOM_NONE || std::find(nonDataAtoms_.begin(), nonDataAtoms_.end(), atom) != nonDataAtoms_.end();
    };
    atoms->erase(std::remove_if(atoms->begin(), atoms->end(), namesNoData), atoms->end());
    return atoms;
  }

  // The atoms of the non-data targets, without creating any: a name that is
  // no atom yet cannot be listed, and is looked for again with the next list
  // (an owner creates it before listing it).
  void lookUpNonDataAtoms() {
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < kNonDataTargets.size(); ++i) {
      if (nonDataAtoms_[i] == XCB_ATOM_NONE) missing.emplace_back(kNonDataTargets[i]);
    }
    if (missing.empty()) return;
    const std::vector<xcb_atom_t> found = x11::lookUpAtoms(connection_, missing);
    for (std::size_t i = 0, next = 0; i < kNonDataTargets.size(); ++i) {
      if (nonDataAtoms_[i] == XCB_ATOM_NONE) nonDataAtoms_[i] = found[next++];
    }
  }

  x11::X11Connection connection_;
  x11::X11AtomNames names_{connection_};
  xcb_atom_t selection_;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  std::array<xcb_atom_t, kNonDataTargets.size()> nonDataAtoms_{};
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
