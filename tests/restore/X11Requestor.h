#pragma once

// A requestor for the restore tests, on its own X connection and window:
// converts selections and reads the answers step by step, so that a test can
// hold an incremental transfer halfway, run another beside it, or vanish in
// the middle of one. Every wait for an event ends after 30 seconds in all,
// however many other events come meanwhile, with a message saying what was
// awaited.

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Bytes.h"

namespace vesk::testing {

class X11Requestor {
 public:
  explicit X11Requestor(const std::string& display);
  ~X11Requestor();
  X11Requestor(const X11Requestor&) = delete;
  X11Requestor& operator=(const X11Requestor&) = delete;

  xcb_atom_t atom(const std::string& latin1Name);
  std::string atomName(xcb_atom_t atom);

  // The server's time now, as a selection owner would take it.
  xcb_timestamp_t serverTime();

  // Asks the CLIPBOARD's owner for `target` into `property` of our window and
  // waits for its answer: the property it names, XCB_ATOM_NONE for a refusal.
  xcb_atom_t convert(const std::string& target, const std::string& property);

  // The same in two steps: the request goes out, and the answer is awaited
  // later, so that the test can do other things in between.
  void requestConversion(const std::string& target, const std::string& property);
  xcb_atom_t awaitAnswer();
  // Whether an answer has come: after a round trip, so every answer the
  // server delivered before it has been taken in.
  bool answered();

  // Waits until `property` of our window gets a new value.
  void awaitNewValue(xcb_atom_t property);

  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    Bytes value;
  };
  Property read(xcb_atom_t property, bool deleteAfterwards);
  void write(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, const std::vector<std::uint32_t>& items);

  // Deleting the property asks for the next chunk of an incremental
  // transfer; awaitChunk reads (and keeps) the chunk once it is there.
  void take(xcb_atom_t property);
  Bytes awaitChunk(xcb_atom_t property);

  // An incremental transfer from its announcement to the zero-length end.
  Bytes readIncremental(xcb_atom_t property);

  // Waits until no other client selects any of `mask`'s events on our
  // window, as an owner that stops watching a requestor it dropped.
  void awaitUnwatched(std::uint32_t mask);
  // Whether `property` of our window got a new value that we have not
  // awaited: after a round trip, so every notification the server sent
  // before it has been taken in.
  bool hasNewValue(xcb_atom_t property);

  // The connection closes and the server destroys our window.
  void vanish();

  // Reports when another client's window is destroyed, as it is when that
  // client's connection closes.
  void watchDestruction(xcb_window_t window);
  void awaitDestruction(xcb_window_t window);

 private:
  // Answers that came while another event was awaited are kept for awaitAnswer.
  // Raises std::runtime_error naming `what` when none comes in time.
  xcb_generic_event_t* awaitEvent(std::uint8_t type, const std::string& what);
  void takeInEvents(std::uint8_t type, xcb_generic_event_t*& found);

  xcb_connection_t* connection_;
  std::deque<xcb_atom_t> answers_;  // the properties of answers taken in early
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

}  // namespace vesk::testing
