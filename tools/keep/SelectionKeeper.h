#pragma once

// The keeper of one clipboard: captures each new owner's content as it takes
// the clipboard (or asks that it be kept), and when that owner goes, takes
// the clipboard and serves what was kept, until another client takes it.
//
// One loop watches the changes, the capture under way and the servings; none
// of them waits on another. Captures run as the helper's process, a serving
// in a thread of its own: a new owner abandons the capture of the one before
// (only the newest is captured, however fast they change), and readers are
// answered while any capture runs. Our own taking is told from another
// client's by who took, never by when.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClipboardOwner.h"
#include "ClipboardWatcher.h"
#include "KeptCapture.h"
#include "KeptServing.h"
#include "posix/FileDescriptor.h"

namespace vesk::keep {

// An owner for the clipboard kept (makeSystemClipboardOwner in a command).
using OwnerFactory = std::function<std::unique_ptr<platform::ClipboardOwner>()>;
// Starts a capture of the clipboard's content now (startCapture in a command).
using CaptureStarter = std::function<std::unique_ptr<PendingCapture>()>;
// Told of each content an owner offered as it becomes what is kept (to
// record it in the history): not of a compositor's reduced offer of what was
// kept, nor of a capture that failed. Called from the keeper's loop, so it
// must not wait; it may hold on to the item, which never changes.
using KeptHandler = std::function<void(const std::shared_ptr<const KeptItem>& kept)>;

class SelectionKeeper {
 public:
  // `stop` is readable once the keeper is to end; it is never read here, so
  // that several keepers can wait on it. Raises std::system_error when the
  // keeper cannot wait.
  SelectionKeeper(platform::ClipboardWatcher& watcher, OwnerFactory makeOwner, CaptureStarter startCapture, int stop,
                  KeptHandler onKept = {});
  ~SelectionKeeper();
  SelectionKeeper(const SelectionKeeper&) = delete;
  SelectionKeeper& operator=(const SelectionKeeper&) = delete;

  // Keeps until `stop` is readable; the readers served then are answered
  // before it returns. Raises platform::ClipboardUnavailable when a
  // connection is lost.
  void run();

 private:
  void take(const platform::ClipboardChange& change);
  void takenByAnother(const std::string& holder);
  void saveRequested(const platform::ClipboardChange& change);
  // Forgets what was kept and what is being captured: the clipboard moved on.
  void forgetKept();
  // Forgets the capture under way, answering the saves that waited for it.
  void abandonCapture();
  void finishCapture();
  void answerSaves(bool kept);
  // Takes the clipboard with what was kept, once its owner has gone and no
  // capture or serving of ours is under way.
  void bringBackIfVacant();
  // Our serving, if any, is no longer the clipboard's holder.
  void retireCurrent();
  // Drops the servings that have ended; raises what ended one by error.
  void reapServings();
  // Waits until something is to be done: a change, the capture's end or
  // deadline, a serving's end, or `stop`.
  void wait() const;
  bool stopped() const;

  platform::ClipboardWatcher& watcher_;
  OwnerFactory makeOwner_;
  CaptureStarter startCapture_;
  int stop_;
  KeptHandler onKept_;
  // Written to by each serving as it ends.
  platform::FileDescriptor servingEnded_;

  // What comes back once the clipboard's owner is gone; never changed, only
  // replaced, since servings point into it.
  std::shared_ptr<const KeptItem> kept_;
  std::unique_ptr<PendingCapture> capture_;
  // A capture is to start once the changes read together are taken: only
  // the newest owner of a burst is captured.
  bool captureWanted_ = false;
  // The saves the capture under way answers, while there are any: what it
  // gives is narrowed to saveTypes_, and a failure keeps what was kept.
  std::vector<std::uint64_t> pendingSaves_;
  std::vector<std::string> saveTypes_;
  // The clipboard has had no owner since its owner went: what is kept comes
  // back as soon as it is captured.
  bool vacant_ = false;
  // The server's time of the owner's going (ClipboardChange::time), or 0 to
  // take the clipboard whoever holds it.
  std::uint32_t vacantSince_ = 0;

  // Who took the clipboard last, until it went or we took it; and what was
  // kept before that taking, while its capture may show it reduced
  // (CompositorReoffer.h); and the content that has taken a reduced offer's
  // place already.
  std::string lastHolder_;
  std::shared_ptr<const KeptItem> replaced_;
  std::weak_ptr<const KeptItem> reofferBeaten_;

  // Our serving while it holds the clipboard (or its taking is on the way),
  // and whether the watcher has reported that taking yet.
  std::unique_ptr<KeptServing> current_;
  bool currentSeen_ = false;
  // Servings that lost the clipboard, finishing the readers that asked before.
  std::list<std::unique_ptr<KeptServing>> retiring_;
};

}  // namespace vesk::keep
