#pragma once

// The keeper of one clipboard: captures each new owner's content as it takes
// the clipboard (or asks that it be kept), and when that owner goes, takes
// the clipboard and serves what was kept, until another client takes it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ClipboardOwner.h"
#include "ClipboardWatcher.h"
#include "KeptCapture.h"
#include "posix/ReadinessWait.h"

namespace vesk::keep {

// An owner for the clipboard kept (makeSystemClipboardOwner in a command).
using OwnerFactory = std::function<std::unique_ptr<platform::ClipboardOwner>()>;
// The clipboard's content now, or nothing (captureKept in a command).
using Capture = std::function<std::optional<KeptItem>()>;

class SelectionKeeper {
 public:
  // `stop` is readable once the keeper is to end; it is never read here, so
  // that several keepers can wait on it. Raises std::system_error when the
  // two cannot be waited on.
  SelectionKeeper(platform::ClipboardWatcher& watcher, OwnerFactory makeOwner, Capture capture, int stop);

  // Keeps until `stop` is readable. Raises platform::ClipboardUnavailable
  // when a connection is lost.
  void run();

 private:
  void take(const platform::ClipboardChange& change);
  void bringBack();
  // Waits, with no timeout, until the watcher or `stop` is readable; true
  // when it is `stop`.
  bool waitForChanges() const;
  bool stopped() const;

  platform::ClipboardWatcher& watcher_;
  OwnerFactory makeOwner_;
  Capture capture_;
  int stop_;
  // Both the watcher's descriptor and `stop`, for the owner to serve until.
  platform::ReadinessWait either_;

  std::optional<KeptItem> kept_;
  // Our owner while it serves.
  std::unique_ptr<platform::ClipboardOwner> owner_;
  // Whether the clipboard was last ours, until a change says who took it:
  // its going then is someone's clear.
  bool ours_ = false;
};

}  // namespace vesk::keep
