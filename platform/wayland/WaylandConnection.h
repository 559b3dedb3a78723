#pragma once

// One connection to the Wayland compositor that WAYLAND_DISPLAY or
// WAYLAND_SOCKET names, with every wait bounded: events are read by polling
// the connection's descriptor against a deadline, never by libwayland's
// blocking calls, so that a compositor that stops answering cannot hold the
// process. libwayland's own messages are silenced before it says anything.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Deadline.h"

struct wl_display;
struct wl_registry;

namespace vesk::platform::wayland {

struct DataControlProtocol;

// A global object the compositor announced: its registry name and version.
struct Global {
  std::uint32_t name = 0;
  std::uint32_t version = 0;
};

// A data-control manager the compositor announced, and the protocol it speaks.
struct DataControlManager {
  const DataControlProtocol* protocol = nullptr;
  Global global;
};

class WaylandConnection {
 public:
  // Connects as every Wayland client does, but without waiting for the
  // connection itself, and learns the compositor's globals with one bounded
  // round trip. No wait, then or later, lasts past `runDeadline`. Null when
  // there is no compositor to reach or it does not answer. Raises nothing.
  static std::unique_ptr<WaylandConnection> open(Deadline runDeadline);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }

  // When the answer to what is asked now must have come: kAnswerTimeout from
  // now, or the run's deadline if that is sooner.
  Deadline answerDeadline() const { return std::min(Clock::now() + kAnswerTimeout, runDeadline_); }
  wl_registry* registry() const { return registry_; }

  // The data-control manager and the first seat, when the compositor offers
  // them. Of a protocol announced more than once, the first announcement
  // counts; of several protocols, the first in dataControlProtocols().
  std::optional<DataControlManager> dataControlManager() const;
  const std::optional<Global>& firstSeat() const { return firstSeat_; }

  // Sends every buffered request. Raises ClipboardUnavailable once the
  // connection is lost or has been marked lost, as every operation below does.
  void flush();

  // Makes a round trip, so that every event the compositor sent before it
  // answers has been dispatched. Raises ClipboardUnavailable when no answer
  // comes within the answer deadline.
  void roundTrip();

  // Waits once for `descriptor` (-1 for none) to become readable or closed,
  // or for the compositor's events, which it dispatches; false once the
  // deadline has passed and the descriptor is not ready. Callers loop,
  // looking at what they wait for after each call.
  bool awaitReadable(int descriptor, Deadline deadline);

  // What one step of dispatchOrWait did.
  struct Step {
    bool waited = false;  // false: events queued already were dispatched instead
    int pollError = 0;    // errno of a poll that failed (a signal is no failure)
  };
  // One step of libwayland's protocol for reading events from one thread,
  // with `others` polled beside the connection. Events queued already are
  // dispatched instead of waiting, so that the caller looks at what they did
  // before it waits. Otherwise it flushes (waiting for room when the socket
  // is full), waits up to `timeout` (in milliseconds as poll(2) takes it) for
  // the compositor's events or any of `others`, reads and dispatches the
  // events; the revents of `others` say which of them are ready (none after
  // a timeout, a signal or a failure).
  Step dispatchOrWait(std::span<pollfd> others, int timeout);

  // Called from an event handler that learnt that the clipboard is gone (an
  // exception cannot cross libwayland): the next operation raises
  // ClipboardUnavailable with `reason`.
  void markLost(std::string reason);

 private:
  WaylandConnection() = default;
  void throwIfBroken() const;

  Deadline runDeadline_ = Deadline::max();
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  // By the protocol's place in dataControlProtocols().
  std::vector<std::optional<Global>> dataControlManagers_;
  std::optional<Global> firstSeat_;
  std::optional<std::string> lost_;
  // What dispatchOrWait polls, kept so that a wait takes no memory.
  std::vector<pollfd> polled_;

  friend struct RegistryEvents;
};

}  // namespace vesk::platform::wayland
