#include "SelectionKeeper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "CompositorReoffer.h"

namespace vesk::keep {
namespace {

using Kind = platform::ClipboardChange::Kind;

// Save requests waiting for one capture; beyond these, an owner's flood is
// answered at once with what is kept.
constexpr std::size_t kMostPendingSaves = 256;

bool readable(int descriptor) {
  pollfd ready{descriptor, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

}  // namespace

SelectionKeeper::SelectionKeeper(platform::ClipboardWatcher& watcher, OwnerFactory makeOwner,
                                 CaptureStarter startCapture, int stop, KeptHandler onKept)
    : watcher_(watcher),
      makeOwner_(std::move(makeOwner)),
      startCapture_(std::move(startCapture)),
      stop_(stop),
      onKept_(std::move(onKept)),
      servingEnded_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!servingEnded_) throw std::system_error(errno, std::generic_category(), "cannot wait for the servings");
}

SelectionKeeper::~SelectionKeeper() {
  // Every serving gives the clipboard up and answers its readers first; the
  // capture is abandoned.
  abandonCapture();
  if (current_) current_->retire();
  for (const auto& serving : retiring_) serving->retire();
}

void SelectionKeeper::run() {
  // What the clipboard holds when we start is kept too, as if it had just
  // been taken: its owner may be the next to exit.
  captureWanted_ = watcher_.owned();
  for (;;) {
    if (stopped()) return;
    reapServings();
    if (capture_ && capture_->ended()) finishCapture();
    bringBackIfVacant();
    // Every change read together is taken before anything is started, so
    // that a burst costs one capture, and what comes back is decided by the
    // last of them.
    const std::vector<platform::ClipboardChange> changes = watcher_.takeChanges();
    for (const platform::ClipboardChange& change : changes) take(change);
    if (captureWanted_ && !capture_) {
      captureWanted_ = false;
      capture_ = startCapture_();
    }
    bringBackIfVacant();
    // What was done since takeChanges may have sent requests (a save's
    // answer): their replies are read before anything blocks.
    if (!changes.empty()) continue;
    wait();
  }
}

void SelectionKeeper::take(const platform::ClipboardChange& change) {
  // While our taking is on its way, what the watcher reports happened before
  // it, and our taking replaced it.
  const bool beforeOurs = current_ && !currentSeen_;
  switch (change.kind) {
    case Kind::taken:
      if (beforeOurs && change.holder == current_->holder()) {
        currentSeen_ = true;
        lastHolder_.clear();
      } else if (!beforeOurs) {
        takenByAnother(change.holder);
      }
      break;
    case Kind::saveRequested:
      saveRequested(change);
      break;
    case Kind::ownerGone:
      if (beforeOurs) break;
      lastHolder_.clear();
      if (current_) {
        // Ours was emptied by someone: on purpose.
        forgetKept();
      } else {
        vacant_ = true;
        vacantSince_ = change.time;
      }
      break;
    case Kind::cleared:
      if (beforeOurs) break;
      lastHolder_.clear();
      forgetKept();
      captureWanted_ = false;
      break;
  }
}

void SelectionKeeper::takenByAnother(const std::string& holder) {
  // Taken from us, or again by the one that held it, with no moment
  // between: what was kept may come back reduced, from a compositor's own
  // keeper.
  const bool again = !holder.empty() && holder == lastHolder_;
  std::shared_ptr<const KeptItem> replaced = kept_ && (again || (current_ && currentSeen_)) ? kept_ : nullptr;
  lastHolder_ = holder;
  // What it offers is kept from now on, or nothing; never what came before.
  forgetKept();
  replaced_ = std::move(replaced);
  captureWanted_ = true;
}

void SelectionKeeper::forgetKept() {
  retireCurrent();
  kept_.reset();
  abandonCapture();
  vacant_ = false;
}

void SelectionKeeper::saveRequested(const platform::ClipboardChange& change) {
  // What we serve is kept already.
  if (current_ && change.holder == current_->holder()) {
    watcher_.answerSave(change.request, true);
    return;
  }
  // Only the holder's own content is its to have kept, and only once it
  // holds the clipboard after our taking.
  if (!change.fromHolder || (current_ && !currentSeen_)) {
    watcher_.answerSave(change.request, false);
    return;
  }
  if (pendingSaves_.size() >= kMostPendingSaves) {
    watcher_.answerSave(change.request, kept_ != nullptr);
    return;
  }
  pendingSaves_.push_back(change.request);
  saveTypes_ = change.types;
  // A capture under way reads this same owner's content, and answers too.
  if (!capture_) captureWanted_ = true;
}

void SelectionKeeper::abandonCapture() {
  capture_.reset();
  replaced_.reset();
  if (!pendingSaves_.empty()) answerSaves(false);
}

void SelectionKeeper::finishCapture() {
  std::optional<KeptItem> captured = std::exchange(capture_, nullptr)->result();
  if (!pendingSaves_.empty()) {
    // A capture that fails keeps what was captured when that owner copied.
    if (captured) {
      // What the owner offered is told whole, whatever the save names: it is
      // the copy the history has already, most often.
      const auto whole = std::make_shared<const KeptItem>(std::move(*captured));
      if (onKept_) onKept_(whole);
      std::optional<KeptItem> named = whole->only(saveTypes_);
      if (!named) {
        kept_ = whole;
      } else if (!named->empty()) {
        kept_ = std::make_shared<const KeptItem>(std::move(*named));
      }
    }
    answerSaves(kept_ != nullptr);
    return;
  }
  kept_ = captured ? std::make_shared<const KeptItem>(std::move(*captured)) : nullptr;
  const std::shared_ptr<const KeptItem> replaced = std::exchange(replaced_, nullptr);
  // A compositor offered what we kept again, reduced: the fuller content
  // takes its place, once, so that a compositor that insists is not fought.
  const bool reduced = kept_ && replaced && isReducedReoffer(*replaced, *kept_);
  if (reduced && replaced != reofferBeaten_.lock()) {
    kept_ = replaced;
    reofferBeaten_ = replaced;
    vacant_ = true;
    vacantSince_ = 0;
  }
  // A reduced offer, even one kept because its compositor insists, is what
  // was kept already, not a new copy.
  if (kept_ && !reduced && onKept_) onKept_(kept_);
}

void SelectionKeeper::answerSaves(bool kept) {
  for (const std::uint64_t request : pendingSaves_) watcher_.answerSave(request, kept);
  pendingSaves_.clear();
  saveTypes_.clear();
}

void SelectionKeeper::bringBackIfVacant() {
  if (!vacant_ || !kept_ || capture_ || current_) return;
  vacant_ = false;
  std::unique_ptr<platform::ClipboardOwner> owner = makeOwner_();
  std::vector<platform::OfferedType> offers;
  for (platform::OfferedType& offer : kept_->offers()) {
    if (!owner->whyNotOfferable(offer.type)) offers.push_back(std::move(offer));
  }
  if (offers.empty()) return;
  try {
    // A client that copied once the owner had gone keeps the clipboard,
    // even one whose taking we have not heard of yet.
    owner->acquireUnlessTakenSince(std::move(offers), vacantSince_);
  } catch (const platform::ClipboardNotTaken&) {
    // Another client was quicker: its taking is the next change.
    return;
  }
  current_ = std::make_unique<KeptServing>(kept_, std::move(owner), servingEnded_.get());
  currentSeen_ = false;
}

void SelectionKeeper::retireCurrent() {
  // It has lost the clipboard, and sees that itself: it ends once the
  // readers that asked before are answered.
  if (current_ && !current_->finished()) retiring_.push_back(std::move(current_));
  current_.reset();
  currentSeen_ = false;
}

void SelectionKeeper::reapServings() {
  if (!readable(servingEnded_.get())) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(servingEnded_.get(), &count, sizeof count);
  std::exception_ptr error;
  std::erase_if(retiring_, [&](const std::unique_ptr<KeptServing>& serving) {
    if (!serving->finished()) return false;
    if (!error) error = serving->error();
    return true;
  });
  // Ours ended before the watcher told us who took the clipboard: it stays
  // ours until that change comes, so that an emptying is told from an exit.
  if (current_ && current_->finished() && !error) error = current_->error();
  if (error) std::rethrow_exception(error);
}

void SelectionKeeper::wait() const {
  std::vector<pollfd> descriptors{
      {watcher_.descriptor(), POLLIN, 0}, {stop_, POLLIN, 0}, {servingEnded_.get(), POLLIN, 0}};
  int timeout = -1;
  if (capture_) {
    descriptors.push_back({capture_->descriptor(), POLLIN, 0});
    timeout = platform::pollTimeout(capture_->deadline());
  }
  if (::poll(descriptors.data(), descriptors.size(), timeout) < 0 && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "cannot wait for the clipboard");
  }
}

bool SelectionKeeper::stopped() const { return readable(stop_); }

}  // namespace vesk::keep
