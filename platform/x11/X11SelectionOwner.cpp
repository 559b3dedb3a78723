#include "X11SelectionOwner.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Pasteboard.h"
#include "X11Atoms.h"
#include "X11ProtocolTargets.h"
#include "X11ServerTime.h"

namespace vesk::platform::x11 {
namespace {

// The fixed part of a ChangeProperty request, in bytes.
constexpr std::size_t kChangePropertyHeader = 24;

void changeProperty(X11Connection& connection, std::uint8_t mode, xcb_window_t window, xcb_atom_t property,
                    xcb_atom_t type, std::uint8_t format, std::uint32_t items, const void* data) {
  xcb_change_property(connection.xcb(), mode, window, property, type, format, items, data);
}

void notify(X11Connection& connection, const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t event{};
  event.response_type = XCB_SELECTION_NOTIFY;
  event.time = request.time;
  event.requestor = request.requestor;
  event.selection = request.selection;
  event.target = request.target;
  event.property = property;
  xcb_send_event(connection.xcb(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
}

void watchRequestor(X11Connection& connection, xcb_window_t requestor, bool watch) {
  const std::uint32_t mask = watch ? XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY : 0;
  xcb_change_window_attributes(connection.xcb(), requestor, XCB_CW_EVENT_MASK, &mask);
}

// A fresh server time for taking or clearing the selection, never
// CurrentTime, which the ICCCM forbids there. WM_NAME exists on every server,
// so no atom of our own is needed.
xcb_timestamp_t serverTime(X11Connection& connection, xcb_window_t window) {
  const std::optional<xcb_timestamp_t> time = takeServerTime(connection, window, XCB_ATOM_WM_NAME);
  if (!time) throw ClipboardUnavailable("the X server did not report a time");
  return *time;
}

}  // namespace

}  // namespace vesk::platform::x11

namespace vesk::platform {

std::unique_ptr<ClipboardOwner> makeX11ClipboardOwner(const std::string& name) {
  const auto latin1 = x11::latin1FromUtf8(name);
  if (!latin1 || latin1->empty()) {
    throw ClipboardNameRefused("an X11 selection name is Latin-1 text and not empty: " + name);
  }
  return std::make_unique<x11::X11SelectionOwner>(*latin1, x11::X11SelectionOwner::Options{});
}

}  // namespace vesk::platform

namespace vesk::platform::x11 {

X11SelectionOwner::X11SelectionOwner(std::string latin1Selection, Options options)
    : latin1Selection_(std::move(latin1Selection)), options_(options) {}

X11SelectionOwner::~X11SelectionOwner() {
  if (!connection_) return;
  if (window_ != XCB_WINDOW_NONE) xcb_destroy_window(connection_->xcb(), window_);
  // A round trip before the connection closes: a client that closes its
  // socket with events still unread resets the connection, and the server
  // may then drop requests it has not read yet, such as the last chunk.
  try {
    connection_->synchronize();
  } catch (const ClipboardUnavailable&) {
    // Nothing left to deliver to.
  }
}

X11Connection& X11SelectionOwner::connection() {
  if (!connection_) connection_ = std::make_unique<X11Connection>(Deadline::max());
  return *connection_;
}

std::optional<std::string> X11SelectionOwner::whyNotOfferable(std::string_view type) const {
  const auto refusal = [&](std::string_view why) {
    return "the type \"" + std::string(type) + "\" cannot be offered on X11: " + std::string(why);
  };
  if (type.empty()) return refusal("an empty type name is no X11 atom");
  if (!latin1FromUtf8(type)) return refusal("X11 atom names are Latin-1");
  if (isProtocolTarget(type)) {
    return refusal("the selection protocol uses this name for itself");
  }
  return std::nullopt;
}

void X11SelectionOwner::clear() {
  X11Connection& display = connection();
  const xcb_atom_t selection = internAtom(display, latin1Selection_);
  const xcb_window_t window = createPropertyWindow(display);
  const xcb_timestamp_t time = serverTime(display, window);
  xcb_set_selection_owner(display.xcb(), XCB_WINDOW_NONE, selection, time);
  const bool cleared = selectionOwner(display, selection) == XCB_WINDOW_NONE;
  xcb_destroy_window(display.xcb(), window);
  display.flush();
  if (!cleared) throw ClipboardNotTaken("another client holds it");
}

void X11SelectionOwner::acquire(std::vector<OfferedType> types) {
  for (const OfferedType& type : types) {
    if (auto problem = whyNotOfferable(type.type)) throw std::invalid_argument(*problem);
  }
  X11Connection& display = connection();
  types_ = std::move(types);
  window_ = createPropertyWindow(display);
  selection_ = internAtom(display, latin1Selection_);
  // Interned before serving, so that no answer waits for the server.
  X11ProtocolAtoms& protocolAtoms = display.protocolAtoms();
  targets_ = protocolAtoms.interned(kTargets);
  timestamp_ = protocolAtoms.interned(kTimestamp);
  multiple_ = protocolAtoms.interned(kMultiple);
  incr_ = protocolAtoms.interned(kIncr);
  for (std::size_t i = 0; i < types_.size(); ++i) {
    const xcb_atom_t atom = internAtom(display, *latin1FromUtf8(types_[i].type));
    typeAtoms_.push_back(atom);
    firstOffered_.try_emplace(atom, i);
  }
  // The request length is counted in 4-byte units, BIG-REQUESTS included.
  const std::size_t maximumRequest = std::size_t{xcb_get_maximum_request_length(display.xcb())} * 4;
  largestProperty_ = maximumRequest > kChangePropertyHeader ? maximumRequest - kChangePropertyHeader : 0;
  options_.chunkBytes = std::clamp<std::size_t>(options_.chunkBytes, 1, std::max<std::size_t>(largestProperty_, 1));

  acquiredAt_ = serverTime(display, window_);
  xcb_set_selection_owner(display.xcb(), window_, selection_, acquiredAt_);
  if (selectionOwner(display, selection_) != window_) throw ClipboardNotTaken("the ownership did not take");
}

X11SelectionOwner::Ending X11SelectionOwner::serve(int stopDescriptor) {
  for (;;) {
    while (XcbEvent event = connection_->pollEvent()) {
      if (handle(*event)) lost_ = true;
    }
    dropExpiredTransfers();
    connection_->flush();
    // Transfers begun before another client took the selection are finished
    // (or dropped by their deadline): their requestors asked us in time.
    if (lost_ && transfers_.empty()) return Ending::lost;

    const auto deadline = nextDeadline();
    const int timeout = deadline ? pollTimeout(*deadline) : -1;
    std::array<pollfd, 2> descriptors{pollfd{xcb_get_file_descriptor(connection_->xcb()), POLLIN, 0},
                                      pollfd{stopDescriptor, POLLIN, 0}};
    const int ready = ::poll(descriptors.data(), descriptors.size(), timeout);
    if (ready < 0 && errno != EINTR) throw ClipboardUnavailable("cannot wait for the X display");
    if (ready > 0 && descriptors[1].revents != 0) return Ending::stopped;
  }
}

bool X11SelectionOwner::handle(const xcb_generic_event_t& event) {
  switch (eventType(event)) {
    case XCB_SELECTION_REQUEST:
      answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
      return false;
    case XCB_SELECTION_CLEAR: {
      const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
      return clear.owner == window_ && clear.selection == selection_;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      // The requestor took the last chunk by deleting it.
      if (notice.state == XCB_PROPERTY_DELETE) continueIncremental(notice.window, notice.atom);
      return false;
    }
    case XCB_DESTROY_NOTIFY:
      dropTransfersOf(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
      return false;
    case 0: {
      // An error for a request of ours. A requestor window that went away
      // is the one we can act on; anything else ends its transfer by the
      // deadline.
      const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
      if (error.error_code == XCB_WINDOW) dropTransfersOf(error.resource_id);
      return false;
    }
    default:
      return false;
  }
}

void X11SelectionOwner::answer(const xcb_selection_request_event_t& request) {
  // A request from before we took the selection was meant for the former owner.
  const bool ours = !lost_ && request.owner == window_ && request.selection == selection_ &&
                    (request.time == XCB_CURRENT_TIME || isAtOrAfter(request.time, acquiredAt_));
  // Clients older than the ICCCM name no property: the target serves as one.
  const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
  bool converted = false;
  if (ours) {
    if (request.target == multiple_) {
      converted = request.property != XCB_ATOM_NONE && convertMultiple(request.requestor, property);
    } else {
      converted = convert(request.requestor, request.target, property);
    }
  }
  notify(*connection_, request, converted ? property : xcb_atom_t{XCB_ATOM_NONE});
}

bool X11SelectionOwner::convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
  if (target == targets_) {
    std::vector<xcb_atom_t> targets = typeAtoms_;
    targets.insert(targets.end(), {targets_, timestamp_, multiple_});
    changeProperty(*connection_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                   static_cast<std::uint32_t>(targets.size()), targets.data());
    return true;
  }
  if (target == timestamp_) {
    changeProperty(*connection_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &acquiredAt_);
    return true;
  }
  const auto offered = firstOffered_.find(target);
  if (offered == firstOffered_.end()) return false;
  const std::span<const std::uint8_t> data = types_[offered->second].data;
  if (data.size() <= largestProperty_) {
    changeProperty(*connection_, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                   static_cast<std::uint32_t>(data.size()), data.data());
  } else {
    startIncremental(requestor, property, target, data);
  }
  return true;
}

bool X11SelectionOwner::convertMultiple(xcb_window_t requestor, xcb_atom_t property) {
  // The requestor lists (target, property) pairs in the property; pairs we
  // cannot convert get None as their property, as Xt and GTK do.
  const auto cookie = xcb_get_property(connection_->xcb(), 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                       std::numeric_limits<std::uint32_t>::max() / 4);
  const auto reply = connection_->awaitReply<xcb_get_property_reply_t>(cookie.sequence);
  if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE) return false;
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  const auto* value = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  std::vector<xcb_atom_t> pairs(value, value + length - length % 2);
  bool refusedAny = false;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    const xcb_atom_t target = pairs[i];
    const xcb_atom_t into = pairs[i + 1];
    const bool converted = into != XCB_ATOM_NONE && target != multiple_ && convert(requestor, target, into);
    if (!converted) {
      pairs[i + 1] = XCB_ATOM_NONE;
      refusedAny = true;
    }
  }
  if (refusedAny) {
    changeProperty(*connection_, XCB_PROP_MODE_REPLACE, requestor, property, reply->type, 32,
                   static_cast<std::uint32_t>(pairs.size()), pairs.data());
  }
  return true;
}

void X11SelectionOwner::startIncremental(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                                         std::span<const std::uint8_t> data) {
  // A requestor that reuses a property before the last transfer on it ended
  // has given that transfer up.
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  // Watched before the announcement, so that its deletion cannot be missed.
  watchRequestor(*connection_, requestor, true);
  // The announcement holds a lower bound on the size.
  const auto announced =
      static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), std::numeric_limits<std::uint32_t>::max()));
  changeProperty(*connection_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &announced);
  transfers_.push_back({requestor, property, type, data, 0, Clock::now() + options_.transferTimeout});
}

void X11SelectionOwner::continueIncremental(xcb_window_t requestor, xcb_atom_t property) {
  const auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == requestor && t.property == property;
  });
  if (found == transfers_.end()) return;
  Transfer& transfer = *found;
  const std::size_t chunk = std::min(options_.chunkBytes, transfer.data.size() - transfer.sent);
  // The property is gone, so appending starts it afresh, as the ICCCM asks.
  changeProperty(*connection_, XCB_PROP_MODE_APPEND, requestor, property, transfer.type, 8,
                 static_cast<std::uint32_t>(chunk), transfer.data.data() + transfer.sent);
  transfer.sent += chunk;
  transfer.deadline = Clock::now() + options_.transferTimeout;
  // A zero-length chunk ends the transfer.
  if (chunk == 0) forget(static_cast<std::size_t>(found - transfers_.begin()));
}

void X11SelectionOwner::forget(std::size_t transfer) {
  const xcb_window_t requestor = transfers_[transfer].requestor;
  transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(transfer));
  const bool stillServed =
      std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; });
  if (!stillServed) watchRequestor(*connection_, requestor, false);
}

void X11SelectionOwner::dropTransfersOf(xcb_window_t requestor) {
  // Nothing more to send to a window that is gone, not even the unwatching.
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor; });
}

void X11SelectionOwner::dropExpiredTransfers() {
  const Deadline now = Clock::now();
  for (std::size_t i = transfers_.size(); i-- > 0;) {
    if (transfers_[i].deadline <= now) forget(i);
  }
}

std::optional<Deadline> X11SelectionOwner::nextDeadline() const {
  std::optional<Deadline> next;
  for (const Transfer& transfer : transfers_) {
    if (!next || transfer.deadline < *next) next = transfer.deadline;
  }
  return next;
}

}  // namespace vesk::platform::x11
