#pragma once

// Asking a selection's owner for one target and taking in its answer: the
// owner stores the data in a property of our own window, at once or, when it
// is large, in chunks (the INCR protocol). Every wait ends after
// kAnswerTimeout, and no more than the caller's budget plus one piece is ever
// held, whatever size the owner offers. A chunked answer refused for its size
// is still taken to its end, unread, so that its owner can serve again.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "Bytes.h"
#include "X11Connection.h"

namespace vesk::platform::x11 {

// The largest piece of a property taken in by one request: what may be held
// beyond the budget while learning that an answer is too long.
inline constexpr std::uint32_t kPieceBytes = 4u << 20;

struct SelectionAnswer {
  enum class Status {
    present,     // `bytes` holds the answer, possibly empty
    refused,     // the owner answered that it has no such data
    unanswered,  // no answer, or a chunked answer that stalled, within the deadline
    overBudget,  // the answer is longer than the budget; `bytes` is empty
  };
  Status status = Status::refused;
  // Exactly as the server delivers the property: items of `format` / 8 bytes
  // each (8, 16 or 32 bits), in this client's byte order.
  Bytes bytes;
  std::uint8_t format = 0;
};

class X11SelectionTransfer {
 public:
  // Creates the requestor window and takes a server timestamp for the
  // conversions (a conversion should not claim CurrentTime).
  X11SelectionTransfer(X11Connection& connection, xcb_atom_t selection);
  X11SelectionTransfer(const X11SelectionTransfer&) = delete;
  X11SelectionTransfer& operator=(const X11SelectionTransfer&) = delete;

  // Converts the selection to `target` and reads the answer, stopping as soon
  // as it is known to be longer than `budget` bytes (never negative).
  SelectionAnswer convert(xcb_atom_t target, std::int64_t budget);

  // Once an owner has let one answer run out of time, it is asked nothing
  // more in this run: every later conversion is unanswered at once, so that a
  // silent owner costs one deadline, not one per request.
  bool ownerStoppedAnswering() const { return ownerStoppedAnswering_; }

 private:
  xcb_timestamp_t takeServerTimestamp();
  std::optional<xcb_selection_notify_event_t> awaitSelectionNotify(xcb_atom_t target);
  bool awaitNewChunk(xcb_atom_t property);
  XcbPointer<xcb_get_property_reply_t> getProperty(xcb_atom_t property, std::uint32_t offsetBytes, std::uint64_t room,
                                                   bool deleteWhenRead);
  SelectionAnswer readProperty(xcb_atom_t property, std::uint64_t budget);
  SelectionAnswer readIncrementally(xcb_atom_t property, const xcb_get_property_reply_t& announcement,
                                    std::uint64_t budget);
  // Ends a chunked answer that will not be kept. `property` holds the
  // announcement or a chunk not read to its end; or, when the chunk was read
  // whole (which deleted it), nothing yet or already the next chunk. Every
  // early stop of a transfer that is still running comes here, but a stall.
  SelectionAnswer refuseIncrementally(xcb_atom_t property);
  // Takes the rest of a chunked transfer without keeping it; false when the
  // owner stalled or the run's deadline came first.
  bool drain(xcb_atom_t property);
  // Walks away from a transfer that may still be running: the window it
  // writes to is left alone and later conversions use a fresh one, so that a
  // late chunk can never be mistaken for part of another answer.
  void abandon(bool ownerStoppedAnswering);

  X11Connection& connection_;
  xcb_atom_t selection_;
  xcb_atom_t property_;
  xcb_atom_t incr_;
  xcb_window_t window_;
  xcb_timestamp_t timestamp_;
  bool ownerStoppedAnswering_ = false;
};

}  // namespace vesk::platform::x11
