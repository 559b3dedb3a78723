#pragma once

// The data-control device of the compositor's first seat: it tells which
// offer each selection holds now, and counts every change of either
// selection, as the compositor reports them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "DataControlProtocol.h"
#include "WaylandOffer.h"

struct wl_seat;

namespace vesk::platform::wayland {

enum class Selection {
  regular,  // the clipboard ("CLIPBOARD")
  primary,  // the primary selection ("PRIMARY"), where the protocol carries it
};

// The selection a clipboard name stands for, if any.
std::optional<Selection> selectionNamed(const std::string& name);

class WaylandDataDevice {
 public:
  // Binds the data-control manager and the first seat (which the connection
  // must have found) and makes a round trip, so that the current selections
  // have been announced. Raises ClipboardUnavailable.
  explicit WaylandDataDevice(std::shared_ptr<WaylandConnection> connection);
  ~WaylandDataDevice();
  WaylandDataDevice(const WaylandDataDevice&) = delete;
  WaylandDataDevice& operator=(const WaylandDataDevice&) = delete;

  WaylandConnection& connection() const { return *connection_; }

  // For a client that sets the selections: the protocol spoken, the bound
  // manager and device.
  const DataControlProtocol& protocol() const { return *protocol_; }
  wl_proxy* manager() const { return manager_; }
  wl_proxy* device() const { return device_; }

  // Whether the version bound carries the primary selection.
  bool hasPrimarySelection() const { return primarySupported_; }

  // The offer the selection holds now; null while it is empty.
  std::shared_ptr<WaylandOffer> current(Selection selection) const;

  // How many times the compositor has announced the selection since the
  // device was made (the first announcement included).
  std::int64_t announcements(Selection selection) const;

  // Called after each announcement the compositor makes from now on, with
  // whether it names an offer (false: the selection is empty): every change,
  // not only the latest.
  void onAnnouncement(std::function<void(Selection, bool offered)> observer) { observer_ = std::move(observer); }

  // For the device's event handlers.
  void introduce(wl_proxy* offer);
  void announce(Selection selection, wl_proxy* offer);
  void finish();

 private:
  // Destroys the device's objects; offers held elsewhere stay until let go.
  void release();

  struct State {
    std::shared_ptr<WaylandOffer> offer;
    std::int64_t announcements = 0;
  };
  State& state(Selection selection) { return selection == Selection::regular ? regular_ : primary_; }
  const State& state(Selection selection) const { return selection == Selection::regular ? regular_ : primary_; }

  std::shared_ptr<WaylandConnection> connection_;
  const DataControlProtocol* protocol_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_proxy* device_ = nullptr;
  bool primarySupported_ = false;
  // Offers introduced and not yet named by a selection event.
  std::map<wl_proxy*, std::shared_ptr<WaylandOffer>> introduced_;
  State regular_;
  State primary_;
  std::function<void(Selection, bool offered)> observer_;
};

}  // namespace vesk::platform::wayland
