#include "X11SelectionWatcher.h"

#include <xcb/xfixes.h>

#include <array>
#include <utility>

#include "ClipboardOwner.h"
#include "ReservedTargets.h"
#include "X11Holder.h"

namespace vesk::platform::x11 {
namespace {

// The most targets one SAVE_TARGETS request may name; a longer list is
// refused. Owners name a handful.
constexpr std::uint32_t kMostSavedTargets = 4096;

constexpr std::string_view kClipboard = "CLIPBOARD";
constexpr std::string_view kClipboardManager = "CLIPBOARD_MANAGER";
constexpr std::string_view kKeeperSelection = "_VESK_CLIPBOARD_KEEPER";

// Holds the server for the few requests that take a free selection, so that
// two clients that both find it free cannot both take it, the later taking it
// from the earlier unseen.
class ServerGrab {
 public:
  explicit ServerGrab(X11Connection& connection) : connection_(connection) { xcb_grab_server(connection_.xcb()); }
  ~ServerGrab() {
    xcb_ungrab_server(connection_.xcb());
    try {
      connection_.flush();
    } catch (const ClipboardUnavailable&) {
      // The grab ended with the connection.
    }
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  X11Connection& connection_;
};

// Takes `selection` for a window of our own with a real server time, and
// checks with the server that it took; false when another client holds it.
bool takeUnowned(X11Connection& connection, xcb_window_t window, xcb_atom_t selection, xcb_timestamp_t time) {
  const ServerGrab grab(connection);
  if (selectionOwner(connection, selection) != XCB_WINDOW_NONE) return false;
  xcb_set_selection_owner(connection.xcb(), window, selection, time);
  return selectionOwner(connection, selection) == window;
}

// The keeper's claim. A selection is how X makes one program the manager of
// something per display (as window and clipboard managers do): the server
// gives it to one client at a time, says who holds it, and takes it back by
// itself when that client's connection closes, however the process ended,
// so a crashed keeper leaves no stale lock behind.
class X11KeeperClaim final : public KeeperClaim {
 public:
  X11KeeperClaim() {
    const xcb_atom_t selection = internAtom(connection_, kKeeperSelection);
    // Checked again, held, when taking it: this spares the window and the time.
    if (selectionOwner(connection_, selection) != XCB_WINDOW_NONE) throw alreadyRunning();
    window_ = createPropertyWindow(connection_);
    const std::optional<xcb_timestamp_t> time = takeServerTime(connection_, window_, XCB_ATOM_WM_NAME);
    if (!time) throw ClipboardUnavailable("the X server did not report a time");
    if (!takeUnowned(connection_, window_, selection, *time)) throw alreadyRunning();
  }

  ~X11KeeperClaim() override {
    // Released before we return, not once the server notices the closed
    // connection: a keeper started right after finds it free.
    try {
      xcb_destroy_window(connection_.xcb(), window_);
      connection_.synchronize();
    } catch (const ClipboardUnavailable&) {
      // The server has let it go with the connection.
    }
  }

 private:
  static KeeperAlreadyRunning alreadyRunning() {
    return KeeperAlreadyRunning("another clipboard-snapshot-keep keeps this display's clipboards", false);
  }

  X11Connection connection_{Deadline::max()};
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

}  // namespace
}  // namespace vesk::platform::x11

namespace vesk::platform {

std::unique_ptr<ClipboardWatcher> makeX11ClipboardWatcher(const std::string& name) {
  const auto latin1 = x11::latin1FromUtf8(name);
  if (!latin1 || latin1->empty()) {
    throw ClipboardNameRefused("an X11 selection name is Latin-1 text and not empty: " + name);
  }
  return std::make_unique<x11::X11SelectionWatcher>(*latin1);
}

std::unique_ptr<KeeperClaim> claimX11Keeper() { return std::make_unique<x11::X11KeeperClaim>(); }

}  // namespace vesk::platform

namespace vesk::platform::x11 {

X11SelectionWatcher::X11SelectionWatcher(std::string latin1Selection) : latin1Selection_(std::move(latin1Selection)) {
  firstXfixesEvent_ = startXfixesSelectionEvents(connection_, "changes cannot be watched");
  window_ = createPropertyWindow(connection_);
  selection_ = internAtom(connection_, latin1Selection_);
  xcb_xfixes_select_selection_input(connection_.xcb(), window_, selection_,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  // In force once the server has answered a request sent after it; the
  // owner asked after that is where the events start from.
  connection_.synchronize();
  holder_ = selectionOwner(connection_, selection_);
}

X11SelectionWatcher::~X11SelectionWatcher() {
  // Save requests still waiting are refused, so that their owners need not
  // wait for their own timeout.
  try {
    for (const auto& [id, request] : unanswered_) answerSelectionRequest(connection_, request, XCB_ATOM_NONE);
    connection_.flush();
  } catch (const ClipboardUnavailable&) {
    // Nobody left to tell.
  }
}

int X11SelectionWatcher::descriptor() const { return xcb_get_file_descriptor(connection_.xcb()); }

void X11SelectionWatcher::drain() {
  // pollEvent reads xcb's queue until it is empty, so nothing waits there
  // while the caller blocks on the descriptor.
  while (const XcbEvent event = connection_.pollEvent()) handle(*event);
  connection_.flush();
}

std::vector<ClipboardChange> X11SelectionWatcher::takeChanges() {
  drain();
  return std::exchange(kept_, {});
}

bool X11SelectionWatcher::sameClient(xcb_window_t window, xcb_window_t other) const {
  const std::uint32_t mask = xcb_get_setup(connection_.xcb())->resource_id_mask;
  return (window & ~mask) == (other & ~mask);
}

bool X11SelectionWatcher::owned() { return selectionOwner(connection_, selection_) != XCB_WINDOW_NONE; }

void X11SelectionWatcher::handle(const xcb_generic_event_t& event) {
  const std::uint8_t type = eventType(event);
  if (type == firstXfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
    const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
    if (notify.selection != selection_) return;
    ClipboardChange change;
    switch (notify.subtype) {
      case XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER:
        change.kind = notify.owner == XCB_WINDOW_NONE ? ClipboardChange::Kind::cleared : ClipboardChange::Kind::taken;
        if (notify.owner != XCB_WINDOW_NONE) change.holder = holderName(notify.owner);
        holder_ = notify.owner;
        break;
      case XCB_XFIXES_SELECTION_EVENT_SELECTION_WINDOW_DESTROY:
      case XCB_XFIXES_SELECTION_EVENT_SELECTION_CLIENT_CLOSE:
        change.kind = ClipboardChange::Kind::ownerGone;
        change.time = notify.timestamp;
        holder_ = XCB_WINDOW_NONE;
        break;
      default:
        return;
    }
    kept_.push_back(std::move(change));
  } else if (type == XCB_SELECTION_REQUEST) {
    const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
    if (manager_ != XCB_ATOM_NONE && request.selection == manager_ && request.owner == window_) {
      answerManagerRequest(request);
    } else {
      // Not ours (any more): refused, so that the requestor need not wait.
      answerSelectionRequest(connection_, request, XCB_ATOM_NONE);
    }
  } else if (type == XCB_PROPERTY_NOTIFY) {
    const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (property.window == window_ && property.atom == XCB_ATOM_WM_NAME) propertyTime_ = property.time;
  }
  // Errors (such as a requestor's window gone before its answer) and the
  // loss of the manager's role need nothing.
}

void X11SelectionWatcher::answerManagerRequest(const xcb_selection_request_event_t& request) {
  const xcb_atom_t property = answerProperty(request);
  if (request.target == targets_) {
    const std::array<xcb_atom_t, 3> targets{targets_, saveTargets_, timestamp_};
    xcb_change_property(connection_.xcb(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(targets.size()), targets.data());
    answerSelectionRequest(connection_, request, property);
    return;
  }
  if (request.target == timestamp_) {
    xcb_change_property(connection_.xcb(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                        &managerSince_);
    answerSelectionRequest(connection_, request, property);
    return;
  }
  if (request.target != saveTargets_) {
    answerSelectionRequest(connection_, request, XCB_ATOM_NONE);
    return;
  }
  // No time is checked: GTK names the time it took CLIPBOARD, which may
  // precede our taking the role.
  ClipboardChange change;
  change.kind = ClipboardChange::Kind::saveRequested;
  // Who holds the clipboard as the events before this request tell it: the
  // server queued them in the order it made them.
  if (holder_ != XCB_WINDOW_NONE) {
    change.holder = holderName(holder_);
    change.fromHolder = sameClient(request.requestor, holder_);
  }
  // The property, when there is one, lists the targets to keep; without one,
  // every target is.
  if (request.property != XCB_ATOM_NONE) {
    const auto cookie = xcb_get_property(connection_.xcb(), 0, request.requestor, request.property,
                                         XCB_GET_PROPERTY_TYPE_ANY, 0, kMostSavedTargets);
    const auto reply = connection_.awaitReply<xcb_get_property_reply_t>(cookie.sequence);
    // The requestor's window is gone: there is nobody to answer.
    if (!reply) return;
    if (reply->type != XCB_ATOM_NONE) {
      if (reply->type != XCB_ATOM_ATOM || reply->format != 32 || reply->bytes_after != 0) {
        answerSelectionRequest(connection_, request, XCB_ATOM_NONE);
        return;
      }
      const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
      const auto* value = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
      const std::vector<xcb_atom_t> atoms(value, value + length);
      atomNames_.learnNames(atoms);
      for (const xcb_atom_t atom : atoms) {
        // A number that is no atom names nothing to keep.
        if (const auto name = atomNames_.knownName(atom)) change.types.push_back(*name);
      }
    }
  }
  change.request = nextRequest_++;
  unanswered_.emplace(change.request, request);
  kept_.push_back(std::move(change));
}

void X11SelectionWatcher::answerSave(std::uint64_t request, bool kept) {
  const auto found = unanswered_.find(request);
  if (found == unanswered_.end()) return;
  const xcb_selection_request_event_t asked = found->second;
  unanswered_.erase(found);
  xcb_atom_t property = XCB_ATOM_NONE;
  if (kept) {
    // A side-effect target's value is an empty property of type NULL.
    property = answerProperty(asked);
    xcb_change_property(connection_.xcb(), XCB_PROP_MODE_REPLACE, asked.requestor, property, null_, 8, 0, nullptr);
  }
  answerSelectionRequest(connection_, asked, property);
  connection_.flush();
}

xcb_timestamp_t X11SelectionWatcher::serverTime() {
  // A zero-length append to a property of our own window changes nothing but
  // makes the server report its time; the round trip after it brings that
  // report in, and handle() picks it out from the other events.
  propertyTime_.reset();
  xcb_change_property(connection_.xcb(), XCB_PROP_MODE_APPEND, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                      nullptr);
  connection_.synchronize();
  drain();
  if (!propertyTime_) throw ClipboardUnavailable("the X server did not report a time");
  return *propertyTime_;
}

ManagerRole X11SelectionWatcher::becomeClipboardManager() {
  if (latin1Selection_ != kClipboard) return ManagerRole::notOffered;
  if (manager_ != XCB_ATOM_NONE) return ManagerRole::taken;
  const xcb_atom_t manager = internAtom(connection_, kClipboardManager);
  if (selectionOwner(connection_, manager) != XCB_WINDOW_NONE) return ManagerRole::heldByAnother;
  // Interned before the role is taken, so that no answer waits for them.
  X11ProtocolAtoms& protocolAtoms = connection_.protocolAtoms();
  targets_ = protocolAtoms.interned(kTargets);
  saveTargets_ = protocolAtoms.interned(kSaveTargets);
  timestamp_ = protocolAtoms.interned(kTimestamp);
  null_ = internAtom(connection_, "NULL");
  managerSince_ = serverTime();
  // Lost only to another manager taking the role meanwhile.
  if (!takeUnowned(connection_, window_, manager, managerSince_)) return ManagerRole::heldByAnother;
  manager_ = manager;
  return ManagerRole::taken;
}

}  // namespace vesk::platform::x11
