#pragma once

// Watching a clipboard change hands, for a keeper that captures what each new
// owner offers and brings it back when that owner goes: the third seam beside
// reading (Pasteboard.h) and owning (ClipboardOwner.h). Every backend (X11,
// Wayland) implements it from the server's own events, without polling.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ClipboardUnavailable.h"

namespace vesk::platform {

struct ClipboardChange {
  enum class Kind {
    // Another client took the clipboard: its content is new.
    taken,
    // The owner went away (its window was destroyed or its connection
    // closed) and nothing owns the clipboard now. On Wayland an empty
    // selection is reported so too: a compositor does not tell an exit from
    // a clear.
    ownerGone,
    // The owner emptied the clipboard on purpose (X11 only).
    cleared,
    // The owner asks that its content be kept before it exits (the X11
    // clipboard manager's SAVE_TARGETS); answer with answerSave.
    saveRequested,
  };
  Kind kind = Kind::taken;
  // taken: who took it, as ClipboardOwner::holder names an owner of ours;
  // saveRequested: who held the clipboard when the request came.
  std::string holder;
  // saveRequested: the request came from the client that held the clipboard
  // then (only that client's content is its to have kept).
  bool fromHolder = false;
  // saveRequested: the types the owner names for keeping, in its order; empty
  // for all of them.
  std::vector<std::string> types;
  // saveRequested: which request answerSave answers.
  std::uint64_t request = 0;
  // ownerGone: the server's time of the change where it has one (X11), for
  // ClipboardOwner::acquireUnlessTakenSince; 0 elsewhere.
  std::uint32_t time = 0;
};

// What becomeClipboardManager found.
enum class ManagerRole {
  // This watcher is the clipboard manager (already, or from now on).
  taken,
  // Another program holds the role; it is left alone.
  heldByAnother,
  // There is no such role here: a Wayland compositor has none, and on X11
  // only CLIPBOARD's watcher can hold it.
  notOffered,
};

class ClipboardWatcher {
 public:
  virtual ~ClipboardWatcher() = default;

  // Readable whenever changes may be waiting. It stays unreadable while none
  // is waiting only when takeChanges found none just before: a caller that
  // blocks (its own poll, or ClipboardOwner::serve as the stop descriptor)
  // calls takeChanges first.
  virtual int descriptor() const = 0;

  // The changes that arrived, oldest first, without waiting; every event
  // read is taken, and every request sent is flushed, so that the caller may
  // block on descriptor() next. Raises ClipboardUnavailable when the
  // connection is lost.
  virtual std::vector<ClipboardChange> takeChanges() = 0;

  // Whether some client owns the clipboard now.
  virtual bool owned() = 0;

  // Takes the role of the X11 clipboard manager (CLIPBOARD_MANAGER), so that
  // owners ask us to keep their content before they exit (saveRequested).
  // Says when another program holds that role, and apart from that, when the
  // backend has no such role to take.
  virtual ManagerRole becomeClipboardManager() = 0;

  // Answers a saveRequested change, once its content is kept (or not).
  virtual void answerSave(std::uint64_t request, bool kept) = 0;
};

// Held while this process is the one keeper of this session's display or
// compositor; released when destroyed (or when the process ends).
class KeeperClaim {
 public:
  virtual ~KeeperClaim() = default;
};

// Raised by claimSystemKeeper when another keeper holds the claim; what() says
// so. `temporary` when that one is going away, or the claim could not be
// checked for a reason that may pass.
class KeeperAlreadyRunning : public std::runtime_error {
 public:
  KeeperAlreadyRunning(const std::string& what, bool temporary) : std::runtime_error(what), temporary_(temporary) {}
  bool temporary() const { return temporary_; }

 private:
  bool temporary_;
};

// The claim to keep this session's clipboards (see SessionProbe.h for which
// session). Raises KeeperAlreadyRunning, and ClipboardUnavailable when there
// is no display or compositor.
std::unique_ptr<KeeperClaim> claimSystemKeeper();

// A watcher of the clipboard `name` ("CLIPBOARD" or "PRIMARY") on this
// session's desktop, on a connection of its own. Raises ClipboardNameRefused
// (ClipboardOwner.h) and ClipboardUnavailable.
std::unique_ptr<ClipboardWatcher> makeSystemClipboardWatcher(const std::string& name);

}  // namespace vesk::platform
