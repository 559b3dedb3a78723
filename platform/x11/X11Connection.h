#pragma once

// One connection to the X server named by DISPLAY, with every wait bounded:
// replies and events are awaited by polling the connection's descriptor
// against a deadline, never by xcb's blocking calls, so that a server or a
// selection owner that stops answering cannot hold the process.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Deadline.h"
#include "X11ProtocolAtoms.h"

namespace vesk::platform::x11 {

struct FreeDeleter {
  void operator()(void* pointer) const noexcept { std::free(pointer); }
};
// Replies and events are malloc'd by xcb and handed over to us.
template <typename T>
using XcbPointer = std::unique_ptr<T, FreeDeleter>;
using XcbEvent = XcbPointer<xcb_generic_event_t>;

// An event's type without the bit that marks it as sent by a client.
inline std::uint8_t eventType(const xcb_generic_event_t& event) { return event.response_type & 0x7F; }

class X11Connection {
 public:
  // Connects to the display that DISPLAY names, as every X client does, but
  // without waiting past `runDeadline`, which also ends every later wait.
  // Raises ClipboardUnavailable when there is none or it cannot be reached.
  explicit X11Connection(Deadline runDeadline);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* xcb() const { return connection_; }
  xcb_window_t rootWindow() const { return root_; }

  // The selection protocol's own atoms, asked for at most once per connection.
  X11ProtocolAtoms& protocolAtoms() { return protocolAtoms_; }

  // When the answer to what is asked now must have come: kAnswerTimeout from
  // now, or the run's deadline if that is sooner. Once the run's deadline
  // has passed, every wait ends at once as if its answer had timed out.
  Deadline answerDeadline() const { return std::min(Clock::now() + kAnswerTimeout, runDeadline_); }

  // Whether the run's deadline has passed: a wait that ended then was cut
  // short by the run, not by the server or the owner.
  bool runDeadlinePassed() const { return Clock::now() >= runDeadline_; }

  // Sends everything buffered. Raises ClipboardUnavailable once the
  // connection is lost, as every operation below does.
  void flush();

  // The reply to request `sequence` (sent with a checked, reply-bearing xcb
  // call), or null when the server answered with an error. Raises
  // ClipboardUnavailable when no reply comes before the deadline.
  template <typename Reply>
  XcbPointer<Reply> awaitReply(unsigned int sequence) {
    return XcbPointer<Reply>(static_cast<Reply*>(awaitRawReply(sequence)));
  }

  // The next event, or null once the deadline has passed without one.
  XcbEvent nextEvent(Deadline deadline);

  // The next event already taken in or readable without waiting; null when
  // there is none. For loops that wait on more than this connection.
  XcbEvent pollEvent();

  // Makes a round trip and takes in every event the server sent before
  // answering it, so that the observer has seen all of them. The events stay
  // queued for nextEvent.
  void synchronize();

  // Shown every event this connection takes in, before anything else sees it;
  // the change counter listens here so that no waiting loop can drop an
  // ownership change it does not care about.
  void setEventObserver(std::function<void(const xcb_generic_event_t&)> observer);

 private:
  void* awaitRawReply(unsigned int sequence);
  void throwIfBroken() const;
  // Waits for the descriptor to become readable; false once the deadline has passed.
  bool waitReadable(Deadline deadline) const;
  // Takes in every event xcb has read or can read without waiting.
  void takeInAvailableEvents();

  Deadline runDeadline_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::function<void(const xcb_generic_event_t&)> observer_;
  std::deque<XcbEvent> pending_;  // taken in and observed, not yet handed out
  X11ProtocolAtoms protocolAtoms_{*this};
};

// The window that owns `selection` now; XCB_WINDOW_NONE when nobody does.
xcb_window_t selectionOwner(X11Connection& connection, xcb_atom_t selection);

// A window of our own, 1x1 and InputOnly, that selects property changes from
// the start: their notifications carry server times and every chunk of an
// incremental answer into it. Sent at once.
xcb_window_t createPropertyWindow(X11Connection& connection);

// The server's time now, never CurrentTime: a zero-length append to
// `property` of `window` (one from createPropertyWindow) changes nothing, or
// creates the property empty, and still makes the server report the time in
// a property notification. nullopt when none came by the answer deadline.
std::optional<xcb_timestamp_t> takeServerTime(X11Connection& connection, xcb_window_t window, xcb_atom_t property);

// Answers a selection request: `property` holds the answer, None refuses it.
void answerSelectionRequest(X11Connection& connection, const xcb_selection_request_event_t& request,
                            xcb_atom_t property);

// The property a request's answer goes into: clients older than the ICCCM
// name none, and the target then serves as one.
inline xcb_atom_t answerProperty(const xcb_selection_request_event_t& request) {
  return request.property == XCB_ATOM_NONE ? request.target : request.property;
}

// Agrees on XFIXES with the server, so that selection events can be asked
// for, and gives the extension's first event number. Raises
// ClipboardUnavailable, naming `purpose`, on a server without them.
std::uint8_t startXfixesSelectionEvents(X11Connection& connection, const std::string& purpose);

}  // namespace vesk::platform::x11
