#pragma once

// Owning an X11 selection and serving it: the other half of reading one.
// The owner offers a fixed list of types, each with bytes that stay where the
// caller keeps them (nothing is copied), and answers conversions as the ICCCM
// describes: TARGETS, TIMESTAMP and MULTIPLE, every offered type as 8-bit
// data, INCR for data larger than one request can carry, and a refusal for
// anything else. Several requestors are served at once, each incremental
// transfer on its own; one that goes away or stalls is dropped alone.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "X11Connection.h"

namespace vesk::platform::x11 {

struct OfferedType {
  std::string latin1Name;
  std::span<const std::uint8_t> data;
};

// Why a type (UTF-8, as a snapshot holds it) cannot be offered on X11, or
// nullopt when it can: atom names are Latin-1 and not empty, and the names of
// the selection protocol's own targets would mean something else.
std::optional<std::string> whyNotOfferable(std::string_view utf8Type);

// A fresh server timestamp, taken from the PropertyNotify of a zero-length
// append to `window` (which must select PropertyChangeMask). Never
// CurrentTime: the ICCCM forbids it for taking selections.
xcb_timestamp_t serverTime(X11Connection& connection, xcb_window_t window);

// Makes `selection` (a Latin-1 name) unowned, with a real timestamp. False
// when an owner remains.
bool clearSelection(X11Connection& connection, std::string_view latin1Selection);

class X11SelectionOwner {
 public:
  struct Options {
    // A requestor that does not take the next chunk of an incremental
    // transfer within this time is dropped.
    std::chrono::milliseconds transferTimeout = kAnswerTimeout;
    // The most bytes one chunk of an incremental transfer holds.
    std::size_t chunkBytes = std::size_t{1} << 20;
  };

  // Creates the owner's window and the atoms of `latin1Selection` and of
  // every type. Raises PasteboardUnavailable.
  X11SelectionOwner(X11Connection& connection, std::string_view latin1Selection, std::vector<OfferedType> types,
                    Options options);
  ~X11SelectionOwner();
  X11SelectionOwner(const X11SelectionOwner&) = delete;
  X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

  // Takes the selection with a fresh server timestamp and checks with the
  // server that it took. False when another client holds it after all.
  bool acquire();

  enum class Ending { selectionLost, stopped };
  // Serves requestors until another client takes the selection (and the
  // incremental transfers begun before have ended), or `stopDescriptor`
  // becomes readable. Raises PasteboardUnavailable when the
  // connection is lost.
  Ending serve(int stopDescriptor);

  xcb_timestamp_t acquiredAt() const { return acquiredAt_; }
  xcb_window_t window() const { return window_; }

 private:
  struct Transfer {
    xcb_window_t requestor = XCB_WINDOW_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::span<const std::uint8_t> data;
    std::size_t sent = 0;
    Deadline deadline;
  };

  // True when the event ends serving.
  bool handle(const xcb_generic_event_t& event);
  void answer(const xcb_selection_request_event_t& request);
  // Puts `target` into `property` of `requestor`; false for a refusal.
  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
  bool convertMultiple(xcb_window_t requestor, xcb_atom_t property);
  void startIncremental(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                        std::span<const std::uint8_t> data);
  void continueIncremental(xcb_window_t requestor, xcb_atom_t property);
  void dropTransfersOf(xcb_window_t requestor);
  void dropExpiredTransfers();
  void forget(std::size_t transfer);
  std::optional<Deadline> nextDeadline() const;

  X11Connection& connection_;
  Options options_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t timestamp_ = XCB_ATOM_NONE;
  xcb_atom_t multiple_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  xcb_atom_t atomPair_ = XCB_ATOM_NONE;
  std::vector<OfferedType> types_;
  std::vector<xcb_atom_t> typeAtoms_;                       // in offered order, repeats kept
  std::unordered_map<xcb_atom_t, std::size_t> firstOffered_;  // a repeated type serves its first bytes
  std::size_t largestProperty_ = 0;                          // data bytes one ChangeProperty can carry
  xcb_timestamp_t acquiredAt_ = XCB_CURRENT_TIME;
  bool lost_ = false;  // another client has taken the selection
  std::vector<Transfer> transfers_;
};

}  // namespace vesk::platform::x11
