#include "SelectionKeeper.h"

#include <poll.h>

#include <stdexcept>

namespace vesk::keep {
namespace {

using Kind = platform::ClipboardChange::Kind;

bool readable(int descriptor) {
  pollfd ready{descriptor, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

}  // namespace

SelectionKeeper::SelectionKeeper(platform::ClipboardWatcher& watcher, OwnerFactory makeOwner, Capture capture, int stop)
    : watcher_(watcher), makeOwner_(std::move(makeOwner)), capture_(std::move(capture)), stop_(stop) {
  either_.add(watcher_.descriptor());
  either_.add(stop_);
}

void SelectionKeeper::run() {
  // What the clipboard holds when we start is kept too, as if it had just
  // been taken: its owner may be the next to exit.
  if (watcher_.owned()) kept_ = capture_();
  for (;;) {
    // Changes first: the descriptor is only known quiet once they are taken.
    for (const platform::ClipboardChange& change : watcher_.takeChanges()) {
      if (stopped()) return;
      take(change);
    }
    if (stopped()) return;
    if (owner_) {
      // `lost` is followed by the change that says who took it, or that it
      // was emptied; `stopped` by changes or the end.
      if (owner_->serve(either_.descriptor()) == platform::ClipboardOwner::Ending::lost) owner_.reset();
    } else if (waitForChanges()) {
      return;
    }
  }
}

void SelectionKeeper::take(const platform::ClipboardChange& change) {
  switch (change.kind) {
    case Kind::taken:
      // Another client's: what it offers is kept from now on, or nothing.
      owner_.reset();
      ours_ = false;
      kept_ = capture_();
      break;
    case Kind::saveRequested:
      kept_ = capture_();
      if (kept_) kept_->keepOnly(change.types);
      if (kept_ && kept_->empty()) kept_.reset();
      watcher_.answerSave(change.request, kept_.has_value());
      break;
    case Kind::ownerGone:
      if (ours_) {
        // Ours was taken from us and nobody holds it now: emptied on purpose.
        owner_.reset();
        ours_ = false;
        kept_.reset();
      } else if (kept_) {
        bringBack();
      }
      break;
    case Kind::cleared:
      owner_.reset();
      ours_ = false;
      kept_.reset();
      break;
  }
}

void SelectionKeeper::bringBack() {
  std::unique_ptr<platform::ClipboardOwner> owner = makeOwner_();
  std::vector<platform::OfferedType> offers;
  for (platform::OfferedType& offer : kept_->offers()) {
    if (!owner->whyNotOfferable(offer.type)) offers.push_back(std::move(offer));
  }
  if (offers.empty()) return;
  try {
    owner->acquire(std::move(offers));
  } catch (const platform::ClipboardNotTaken&) {
    // Another client was quicker: its taking is the next change.
    return;
  }
  // Our own taking is no news.
  watcher_.skipChangesUntilNow();
  owner_ = std::move(owner);
  ours_ = true;
}

bool SelectionKeeper::waitForChanges() const {
  either_.wait(platform::Deadline::max());
  return stopped();
}

bool SelectionKeeper::stopped() const { return readable(stop_); }

}  // namespace vesk::keep
