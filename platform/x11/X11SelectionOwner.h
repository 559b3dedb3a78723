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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ClipboardOwner.h"
#include "X11Connection.h"

namespace vesk::platform {

// The owner of the X11 selection `name` (UTF-8) on the display that DISPLAY
// names. Raises ClipboardNameRefused for a name no atom can carry.
std::unique_ptr<ClipboardOwner> makeX11ClipboardOwner(const std::string& name);

}  // namespace vesk::platform

namespace vesk::platform::x11 {

class X11SelectionOwner final : public ClipboardOwner {
 public:
  struct Options {
    // A requestor that does not take the next chunk of an incremental
    // transfer within this time is dropped.
    std::chrono::milliseconds transferTimeout = kAnswerTimeout;
    // The most bytes one chunk of an incremental transfer holds.
    std::size_t chunkBytes = std::size_t{1} << 20;
  };

  // The owner of `latin1Selection` on the display that DISPLAY names, which
  // is reached only when the selection is taken or cleared, and without a
  // deadline of its own: serving has no end.
  X11SelectionOwner(std::string latin1Selection, Options options);
  ~X11SelectionOwner() override;
  X11SelectionOwner(const X11SelectionOwner&) = delete;
  X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

  // Atom names are Latin-1 and not empty, and the names of the selection
  // protocol's own targets would mean something else.
  std::optional<std::string> whyNotOfferable(std::string_view type) const override;

  // Creates the owner's window and the atoms of every type, then takes the
  // selection with a fresh server timestamp and checks with the server that
  // it took.
  void acquire(std::vector<OfferedType> types) override;

  // Makes the selection unowned, with a real timestamp.
  void clear() override;

  // Serves requestors until another client takes the selection (and the
  // incremental transfers begun before have ended), or `stopDescriptor`
  // becomes readable.
  Ending serve(int stopDescriptor) override;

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

  // Connects to the display, once.
  X11Connection& connection();

  std::string latin1Selection_;
  std::unique_ptr<X11Connection> connection_;
  Options options_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t timestamp_ = XCB_ATOM_NONE;
  xcb_atom_t multiple_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  std::vector<OfferedType> types_;                            // names in UTF-8, as offered
  std::vector<xcb_atom_t> typeAtoms_;                         // in offered order, repeats kept
  std::unordered_map<xcb_atom_t, std::size_t> firstOffered_;  // a repeated type serves its first bytes
  std::size_t largestProperty_ = 0;                           // data bytes one ChangeProperty can carry
  xcb_timestamp_t acquiredAt_ = XCB_CURRENT_TIME;
  bool lost_ = false;  // another client has taken the selection
  std::vector<Transfer> transfers_;
};

}  // namespace vesk::platform::x11
