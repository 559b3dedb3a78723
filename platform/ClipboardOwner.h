#pragma once

// Owning a clipboard: the other direction of Pasteboard.h. An owner takes a
// clipboard with a fixed list of offered types and serves every reader that
// asks, until another client takes the clipboard or it is told to stop. Every
// backend (X11, Wayland) implements it; restore runs one sequence over it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ClipboardUnavailable.h"

namespace vesk::platform {

// One type offered on a clipboard: its name in UTF-8, as a snapshot holds it,
// and its bytes, which stay where the caller keeps them (nothing is copied)
// and must outlive the owner.
struct OfferedType {
  std::string type;
  std::span<const std::uint8_t> data;
};

// Raised by acquire or clear when the clipboard did not end up as asked
// (another client holds it after all, or the compositor cancelled the offer
// at once); what() says which, in a few words.
class ClipboardNotTaken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ClipboardOwner {
 public:
  virtual ~ClipboardOwner() = default;

  // Why `type` cannot be offered on this clipboard, as one sentence that
  // names the type; nullopt when it can.
  virtual std::optional<std::string> whyNotOfferable(std::string_view type) const = 0;

  // Takes the clipboard, offering `types` in order, repeats kept (a request
  // for a repeated type gets its first bytes); once per owner. Raises
  // ClipboardNotTaken and ClipboardUnavailable, and std::invalid_argument for
  // a type that whyNotOfferable refuses.
  virtual void acquire(std::vector<OfferedType> types) = 0;

  // Takes the clipboard as acquire does, unless another client has taken it
  // since the change whose time is `since` (ClipboardChange::time), even a
  // moment before this: then ClipboardNotTaken, and that client keeps it.
  // Where the backend has no such time (0), as acquire.
  virtual void acquireUnlessTakenSince(std::vector<OfferedType> types, std::uint32_t since) {
    (void)since;
    acquire(std::move(types));
  }

  // Empties the clipboard instead of taking it. Raises ClipboardNotTaken and
  // ClipboardUnavailable.
  virtual void clear() = 0;

  // How a watcher names this owner as the clipboard's holder
  // (ClipboardChange::holder), once acquire has sent the taking: so that the
  // keeper tells its own taking from another client's by who took, never by
  // when.
  virtual std::string holder() const = 0;

  // Gives the clipboard up where this owner still holds it, and takes no new
  // request; the requests already received are still answered and the
  // transfers in progress run to their end, after which serve returns `lost`.
  // Raises ClipboardUnavailable.
  virtual void relinquish() = 0;

  enum class Ending {
    lost,     // another client took the clipboard
    stopped,  // the stop descriptor became readable
  };
  // Serves readers until another client takes the clipboard (readers that
  // asked before then are still served, each bounded by kAnswerTimeout) or
  // `stopDescriptor` becomes readable. Raises ClipboardUnavailable when the
  // connection is lost.
  virtual Ending serve(int stopDescriptor) = 0;
};

// Raised for a clipboard name that this desktop has no clipboard for; what()
// says which names there are.
class ClipboardNameRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The owner of the clipboard `name` on this session's desktop, chosen as the
// reader is (see SessionProbe.h). Serving has no end of its own, so there is
// no run deadline; each wait is bounded by kAnswerTimeout. Raises
// ClipboardNameRefused, and ClipboardUnavailable when there is no desktop to
// reach.
std::unique_ptr<ClipboardOwner> makeSystemClipboardOwner(const std::string& name);

}  // namespace vesk::platform
