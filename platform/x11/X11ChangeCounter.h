#pragma once

// A change count for one X11 selection. X11 keeps no counter, so one is
// built: the first reading identifies the ownership at the start of the read
// (the owner's window and the time the owner says it took the selection, or,
// when the owner gives no time, a value unique to this run); later readings
// return that same value while the XFIXES extension has reported no change of
// hands, and a negative value once it has. Only equality between readings
// means anything; only the first reading ever reaches a snapshot.

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "X11Connection.h"

namespace vesk::platform::x11 {

// The start value of an owner that answers TIMESTAMP: (owner window << 32) |
// its answer. Window ids have 29 bits, so the value lies in [0, 2^61) and
// never meets a run's unique value (at least 2^62); 0 means unowned.
std::int64_t ownershipIdentity(xcb_window_t owner, std::uint32_t ownersTimestamp);

class X11ChangeCounter {
 public:
  // Subscribes to all three XFIXES selection events for `selection`, so that
  // every change of hands from now on is seen. XCB_ATOM_NONE means that the
  // selection's name (`utf8Name`) is no atom: nobody can own it until some
  // client creates the atom, which the later readings look for. Raises
  // ClipboardUnavailable when the server lacks XFIXES.
  X11ChangeCounter(X11Connection& connection, xcb_atom_t selection, std::string utf8Name);
  ~X11ChangeCounter();
  X11ChangeCounter(const X11ChangeCounter&) = delete;
  X11ChangeCounter& operator=(const X11ChangeCounter&) = delete;

  // The first call identifies the ownership, asking the owner for its
  // TIMESTAMP through `askOwnersTimestamp` (nullopt when it gives none, which
  // makes the value unique to the run: see posix/RunUniqueValue.h);
  // later calls make a round trip first, so that every change made before
  // them has been counted.
  std::int64_t reading(const std::function<std::optional<std::uint32_t>()>& askOwnersTimestamp);

 private:
  void subscribe();

  X11Connection& connection_;
  xcb_atom_t selection_;
  std::string utf8Name_;
  std::uint8_t firstXfixesEvent_ = 0;
  std::int64_t changesSeen_ = 0;
  std::optional<std::int64_t> start_;
  xcb_window_t startOwner_ = XCB_WINDOW_NONE;
};

}  // namespace vesk::platform::x11
