#pragma once

// Owning an X11 selection and serving it: the other half of reading one.
// The owner offers a fixed list of types, each with bytes that stay where the
// caller keeps them (nothing is copied), and answers conversions as the ICCCM
// describes: TARGETS, TIMESTAMP and MULTIPLE, every offered type as 8-bit
// data of its own type unless the ICCCM types that target (X11TypedTargets.h),
// INCR for data larger than a toolkit reads in one piece, and a refusal for
// anything else. Several requestors are served at once, each incremental
// transfer on its own; one that goes away or stalls is dropped alone, and a
// MULTIPLE is converted a slice per turn, so no request holds up the others.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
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
    // The most bytes one property holds, whole data or one chunk of an
    // incremental transfer: larger data goes by INCR. 256 KiB, as GTK 3
    // sends: Tk reads a property in one piece of at most 400,000 bytes and
    // refuses a larger one, and a 64 MiB transfer in pieces this size is
    // still read as fast as xclip serves it (bench/restore-vs-xclip.sh).
    std::size_t chunkBytes = std::size_t{256} << 10;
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

  // Takes the selection with a time just before `since`, the server's time
  // of the owner's going: the server ignores it when any client has taken
  // the selection at that time or later.
  void acquireUnlessTakenSince(std::vector<OfferedType> types, std::uint32_t since) override;

  // Makes the selection unowned, with a real timestamp.
  void clear() override;

  // The owner's window.
  std::string holder() const override;

  // Destroys the owner's window, which empties the selection where it still
  // owns it.
  void relinquish() override;

  // Serves requestors until another client takes the selection (and the
  // incremental transfers begun before have ended), or `stopDescriptor`
  // becomes readable.
  Ending serve(int stopDescriptor) override;

 private:
  // An offered type as it is served: its data's type and format.
  struct Served {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 8;
    std::span<const std::uint8_t> data;
  };
  struct Transfer {
    xcb_window_t requestor = XCB_WINDOW_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 8;
    std::span<const std::uint8_t> data;
    std::size_t sent = 0;
    Deadline deadline;
  };
  using Transfers = std::list<Transfer>;
  // A MULTIPLE request whose pairs are being converted.
  struct MultipleJob {
    xcb_selection_request_event_t request;
    xcb_atom_t listType = XCB_ATOM_NONE;
    std::vector<xcb_atom_t> pairs;
    std::size_t next = 0;  // the index of the next pair's target
    bool refusedAny = false;
  };
  // What one requestor window has going: watched while anything is.
  struct Requestor {
    std::unordered_map<xcb_atom_t, Transfers::iterator> transfers;  // by property
    std::size_t multiples = 0;
  };

  // acquire with `time` for the taking, or a fresh server time.
  void acquireAt(std::vector<OfferedType> types, std::optional<xcb_timestamp_t> time);
  // True when the event ends serving.
  bool handle(const xcb_generic_event_t& event);
  void answer(const xcb_selection_request_event_t& request);
  // Puts `target` into `property` of `requestor`; false for a refusal.
  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
  // Reads the pairs of a MULTIPLE request and queues them; false for a
  // refusal, answered at once.
  bool startMultiple(const xcb_selection_request_event_t& request);
  // Converts a bounded slice of the next queued MULTIPLE, and answers it once
  // its last pair is converted.
  void continueMultiples();
  void startIncremental(xcb_window_t requestor, xcb_atom_t property, const Served& served);
  void continueIncremental(xcb_window_t requestor, xcb_atom_t property);
  Requestor& watched(xcb_window_t requestor);
  void unwatchIfIdle(xcb_window_t requestor);
  void dropTransfersOf(xcb_window_t requestor);
  void dropExpiredTransfers();
  void forget(Transfers::iterator transfer);
  std::optional<Deadline> nextDeadline() const;

  // Connects to the display, once.
  X11Connection& connection();

  std::string latin1Selection_;
  std::unique_ptr<X11Connection> connection_;
  Options options_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_window_t holderWindow_ = XCB_WINDOW_NONE;  // window_, kept once it is destroyed
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t timestamp_ = XCB_ATOM_NONE;
  xcb_atom_t multiple_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  std::vector<OfferedType> types_;                       // names in UTF-8, as offered
  std::vector<xcb_atom_t> typeAtoms_;                    // in offered order, repeats kept
  std::unordered_map<xcb_atom_t, Served> firstOffered_;  // a repeated type serves its first bytes
  std::size_t largestProperty_ = 0;                      // data bytes one property holds
  xcb_timestamp_t acquiredAt_ = XCB_CURRENT_TIME;
  bool lost_ = false;  // another client has taken the selection
  // Soonest deadline first: every deadline is the same timeout after the
  // transfer's last progress, so a transfer that progresses moves to the end.
  Transfers transfers_;
  std::unordered_map<xcb_window_t, Requestor> requestors_;
  std::deque<MultipleJob> multiples_;  // taken in turn, a slice each
};

}  // namespace vesk::platform::x11
