#pragma once

// Watching one X11 selection change hands, through the XFIXES extension's
// selection events on a connection of our own; for CLIPBOARD also the role of
// the clipboard manager (the freedesktop CLIPBOARD_MANAGER convention), whose
// SAVE_TARGETS requests let an owner ask for its content to be kept before it
// exits. And the keeper's one claim per display.

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClipboardWatcher.h"
#include "X11Atoms.h"
#include "X11Connection.h"

namespace vesk::platform {

// A watcher of the X11 selection `name` (UTF-8) on the display that DISPLAY
// names. Raises ClipboardNameRefused for a name no atom can carry, and
// ClipboardUnavailable.
std::unique_ptr<ClipboardWatcher> makeX11ClipboardWatcher(const std::string& name);

// The claim to keep this display's clipboards: owning the selection
// _VESK_CLIPBOARD_KEEPER. Raises KeeperAlreadyRunning while another process
// owns it, and ClipboardUnavailable.
std::unique_ptr<KeeperClaim> claimX11Keeper();

}  // namespace vesk::platform

namespace vesk::platform::x11 {

class X11SelectionWatcher final : public ClipboardWatcher {
 public:
  // Watches `latin1Selection` from now on: every change of hands the server
  // makes after the constructor returns is reported.
  explicit X11SelectionWatcher(std::string latin1Selection);
  ~X11SelectionWatcher() override;
  X11SelectionWatcher(const X11SelectionWatcher&) = delete;
  X11SelectionWatcher& operator=(const X11SelectionWatcher&) = delete;

  int descriptor() const override;
  std::vector<ClipboardChange> takeChanges() override;
  bool owned() override;
  // Only the CLIPBOARD watcher takes the role: SAVE_TARGETS asks to keep
  // CLIPBOARD. Losing the role later to another manager goes unreported.
  ManagerRole becomeClipboardManager() override;
  // An unknown or already answered request is ignored.
  void answerSave(std::uint64_t request, bool kept) override;

  // Whether `window` was made by the same client as `other`: the server
  // hands every client its own range of resource ids.
  bool sameClient(xcb_window_t window, xcb_window_t other) const;

 private:
  // Turns one event into changes (kept_), answering what needs no caller.
  void handle(const xcb_generic_event_t& event);
  void answerManagerRequest(const xcb_selection_request_event_t& request);
  // Handles every event queued or readable now.
  void drain();
  // A server time for taking a selection, never CurrentTime.
  xcb_timestamp_t serverTime();

  std::string latin1Selection_;
  X11Connection connection_{Deadline::max()};
  X11AtomNames atomNames_{connection_};
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  std::uint8_t firstXfixesEvent_ = 0;
  // The selection's owner as the events read so far tell it.
  xcb_window_t holder_ = XCB_WINDOW_NONE;
  std::vector<ClipboardChange> kept_;

  // The clipboard manager's role, once taken.
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  xcb_timestamp_t managerSince_ = XCB_CURRENT_TIME;
  xcb_atom_t targets_ = XCB_ATOM_NONE;
  xcb_atom_t saveTargets_ = XCB_ATOM_NONE;
  xcb_atom_t timestamp_ = XCB_ATOM_NONE;
  xcb_atom_t null_ = XCB_ATOM_NONE;
  std::uint64_t nextRequest_ = 1;
  std::map<std::uint64_t, xcb_selection_request_event_t> unanswered_;
  std::optional<xcb_timestamp_t> propertyTime_;  // set by our window's PropertyNotify
};

}  // namespace vesk::platform::x11
