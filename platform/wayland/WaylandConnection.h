#pragma once

// One connection to the Wayland compositor that WAYLAND_DISPLAY or
// WAYLAND_SOCKET names, with every wait bounded: events are read by polling
// the connection's descriptor against a deadline, never by libwayland's
// blocking calls, so that a compositor that stops answering cannot hold the
// process. libwayland's own messages are silenced before it says anything.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Deadline.h"

struct wl_display;
struct wl_registry;

namespace vesk::platform::wayland {


// A global object the compositor announced: its registry name and version.
struct Global {
  std::uint32_t name = 0;
  std::uint32_t version = 0;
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

  // The data-control manager and the first seat, when the compositor offers them.
  const std::optional<Global>& dataControlManager() const { return dataControlManager_; }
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
  std::optional<Global> dataControlManager_;
  std::optional<Global> firstSeat_;
  std::optional<std::string> lost_;

  friend struct RegistryEvents;
};

}  // namespace vesk::platform::wayland
