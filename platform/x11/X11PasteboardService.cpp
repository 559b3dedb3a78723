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
  explicit X11Session(const std::string& name) : selection_(x11::lookUpAtom(connection_, name)) {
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
      const auto listed = targetNames();
      if (!listed || std::find(listed->begin(), listed->end(), "TIMESTAMP") == listed->end()) return std::nullopt;
      const SelectionAnswer answer = transfer_->convert(names_.atomNamed("TIMESTAMP"), kMaximumTimestampBytes);
      if (answer.status != SelectionAnswer::Status::present || answer.format != 32 || answer.bytes.size() < 4) {
        return std::nullopt;
      }
      std::uint32_t time = 0;
      std::memcpy(&time, answer.bytes.data(), sizeof time);
      return time;
    });
  }

  bool isOwned() { return transfer_ && x11::selectionOwner(connection_, selection_) != XCB_WINDOW_NONE; }

  std::optional<std::vector<std::string>> types() {
    auto listed = targetNames();
    if (listed) listed->erase(std::remove_if(listed->begin(), listed->end(), std::not_fn(isDataTarget)), listed->end());
    return listed;
  }

  PasteboardData dataForType(const std::string& type, std::int64_t budget) {
    if (!transfer_ || !isDataTarget(type)) return PasteboardData::absent();
    SelectionAnswer answer = transfer_->convert(names_.atomNamed(type), budget);
    switch (answer.status) {
      case SelectionAnswer::Status::present:
        return PasteboardData::present(std::move(answer.bytes));
      case SelectionAnswer::Status::overBudget:
        return PasteboardData::overBudget();
      case SelectionAnswer::Status::refused:
      case SelectionAnswer::Status::unanswered:
        break;
    }
    return PasteboardData::absent();
  }

 private:
  // The owner's TARGETS answer as names, in its order, repeats kept; nullopt
  // when it gives none. Atom 0 and numbers that are no atom name nothing we
  // could ask for and are left out.
  std::optional<std::vector<std::string>> targetNames() {
    if (!transfer_) return std::nullopt;
    const SelectionAnswer answer = transfer_->convert(targets_, kMaximumTargetsBytes);
    // An atom list is 32-bit items; anything else is no answer.
    if (answer.status != SelectionAnswer::Status::present || answer.format != 32) return std::nullopt;
    std::vector<xcb_atom_t> atoms(answer.bytes.size() / 4);
    std::memcpy(atoms.data(), answer.bytes.data(), atoms.size() * 4);
    atoms.erase(std::remove(atoms.begin(), atoms.end(), xcb_atom_t{XCB_ATOM_NONE}), atoms.end());
    std::vector<std::string> names;
    names.reserve(atoms.size());
    for (auto& name : names_.namesOf(atoms)) {
      if (name) names.push_back(std::move(*name));
    }
    return names;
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

  PasteboardData dataForType(const std::string& type, std::int64_t budget) override {
    return session_->dataForType(type, budget);
  }

 private:
  std::shared_ptr<X11Session> session_;
};

class X11Pasteboard final : public Pasteboard {
 public:
  explicit X11Pasteboard(const std::string& name) : session_(std::make_shared<X11Session>(name)) {}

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
  std::unique_ptr<Pasteboard> pasteboardWithName(const std::string& name) override {
    return std::make_unique<X11Pasteboard>(name);
  }
};

}  // namespace

std::unique_ptr<PasteboardService> makeX11PasteboardService() { return std::make_unique<X11PasteboardService>(); }

}  // namespace vesk::platform
