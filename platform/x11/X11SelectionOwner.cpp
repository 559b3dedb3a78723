#include "X11SelectionOwner.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Pasteboard.h"
#include "ReservedTargets.h"
#include "X11Atoms.h"
#include "X11Holder.h"
#include "X11ServerTime.h"
#include "X11TypedTargets.h"

namespace vesk::platform::x11 {
namespace {

// The fixed part of a ChangeProperty request, in bytes.
constexpr std::size_t kChangePropertyHeader = 24;

// The most (target, property) pairs one MULTIPLE may list; a longer list is
// refused. Toolkits ask for a handful.
constexpr std::uint32_t kMostPairs = 4096;
// The most MULTIPLE requests of one requestor waiting to be converted; more
// are refused at once, without reading their lists.
constexpr std::size_t kMostPendingMultiples = 16;
// What one turn of the serving loop converts of a MULTIPLE, at most, before
// the requests that came meanwhile are answered: this many pairs, or this
// many bytes of data written.
constexpr std::size_t kSlicePairs = 256;
constexpr std::size_t kSliceBytes = std::size_t{4} << 20;
// What a pair costs beside its data: the request that carries it.
constexpr std::size_t kPairCost = 64;

// The bytes of one item of a property of `format` (8, 16 or 32).
constexpr std::size_t itemBytes(std::uint8_t format) { return std::size_t{format} / 8; }

void changeProperty(X11Connection& connection, std::uint8_t mode, xcb_window_t window, xcb_atom_t property,
                    xcb_atom_t type, std::uint8_t format, std::uint32_t items, const void* data) {
  xcb_change_property(connection.xcb(), mode, window, property, type, format, items, data);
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
  if (isReservedTarget(type)) {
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

void X11SelectionOwner::acquire(std::vector<OfferedType> types) { acquireAt(std::move(types), std::nullopt); }

void X11SelectionOwner::acquireUnlessTakenSince(std::vector<OfferedType> types, std::uint32_t since) {
  if (since <= 1) {
    acquire(std::move(types));
    return;
  }
  // One before: a client that took the selection in the very millisecond
  // the owner went set that same time, which the server would not see as
  // later than ours.
  acquireAt(std::move(types), since - 1);
}

void X11SelectionOwner::acquireAt(std::vector<OfferedType> types, std::optional<xcb_timestamp_t> time) {
  for (const OfferedType& type : types) {
    if (auto problem = whyNotOfferable(type.type)) throw std::invalid_argument(*problem);
  }
  X11Connection& display = connection();
  types_ = std::move(types);
  window_ = createPropertyWindow(display);
  holderWindow_ = window_;
  selection_ = internAtom(display, latin1Selection_);
  // Interned before serving, so that no answer waits for the server.
  X11ProtocolAtoms& protocolAtoms = display.protocolAtoms();
  targets_ = protocolAtoms.interned(kTargets);
  timestamp_ = protocolAtoms.interned(kTimestamp);
  multiple_ = protocolAtoms.interned(kMultiple);
  incr_ = protocolAtoms.interned(kIncr);
  for (const OfferedType& offered : types_) {
    const std::string latin1 = *latin1FromUtf8(offered.type);
    const xcb_atom_t atom = internAtom(display, latin1);
    typeAtoms_.push_back(atom);
    if (firstOffered_.contains(atom)) continue;
    Served served{atom, 8, offered.data};
    // A target the ICCCM types is served with that type, so that a requestor
    // that checks it reads what it read from the first owner; 32-bit data
    // is whole items or stays 8-bit, never read past its end.
    if (const auto typing = icccmTyping(latin1); typing && offered.data.size() % itemBytes(typing->format) == 0) {
      const std::string_view type = typing->type == kEncodingType ? textEncodingType(offered.data) : typing->type;
      served.type = internAtom(display, type);
      served.format = typing->format;
    }
    firstOffered_.emplace(atom, served);
  }
  // The request length is counted in 4-byte units, BIG-REQUESTS included.
  // Whole 32-bit items in every property, so at least one.
  const std::size_t maximumRequest = std::size_t{xcb_get_maximum_request_length(display.xcb())} * 4;
  const std::size_t serverLargest = maximumRequest > kChangePropertyHeader ? maximumRequest - kChangePropertyHeader : 0;
  largestProperty_ = std::max<std::size_t>(std::min(options_.chunkBytes, serverLargest) / 4 * 4, 4);
  options_.chunkBytes = largestProperty_;

  acquiredAt_ = time ? *time : serverTime(display, window_);
  xcb_set_selection_owner(display.xcb(), window_, selection_, acquiredAt_);
  if (selectionOwner(display, selection_) != window_) throw ClipboardNotTaken("the ownership did not take");
}

std::string X11SelectionOwner::holder() const { return holderName(holderWindow_); }

void X11SelectionOwner::relinquish() {
  lost_ = true;
  if (!connection_ || window_ == XCB_WINDOW_NONE) return;
  // The server empties the selection with the window only where the window
  // still owns it: giving it up by a time could empty another client's
  // taking made in the same millisecond. Serving needs only the requestors'
  // windows.
  xcb_destroy_window(connection_->xcb(), window_);
  window_ = XCB_WINDOW_NONE;
  connection_->flush();
}

X11SelectionOwner::Ending X11SelectionOwner::serve(int stopDescriptor) {
  for (;;) {
    while (XcbEvent event = connection_->pollEvent()) {
      if (handle(*event)) lost_ = true;
    }
    continueMultiples();
    dropExpiredTransfers();
    connection_->flush();
    // Transfers and MULTIPLE requests begun before another client took the
    // selection are finished (or dropped by their deadline): their requestors
    // asked us in time.
    if (lost_ && transfers_.empty() && multiples_.empty()) return Ending::lost;
    // While a large request waits for room in the socket, xcb reads what
    // the server sent meanwhile into its own queue, where poll(2) cannot see
    // it: a request that came during the last slice of a MULTIPLE would wait
    // there for the next byte from the server.
    if (XcbEvent queued{xcb_poll_for_queued_event(connection_->xcb())}) {
      if (handle(*queued)) lost_ = true;
      continue;
    }

    // A MULTIPLE still converting goes on as soon as the requests that came
    // meanwhile are answered.
    const auto deadline = nextDeadline();
    const int timeout = !multiples_.empty() ? 0 : deadline ? pollTimeout(*deadline) : -1;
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
  const xcb_atom_t property = answerProperty(request);
  bool converted = false;
  if (ours) {
    if (request.target == multiple_) {
      // Answered once its pairs are converted, a slice per turn.
      if (request.property != XCB_ATOM_NONE && startMultiple(request)) return;
    } else {
      converted = convert(request.requestor, request.target, property);
    }
  }
  answerSelectionRequest(*connection_, request, converted ? property : xcb_atom_t{XCB_ATOM_NONE});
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
  const Served& served = offered->second;
  if (served.data.size() <= largestProperty_) {
    changeProperty(*connection_, XCB_PROP_MODE_REPLACE, requestor, property, served.type, served.format,
                   static_cast<std::uint32_t>(served.data.size() / itemBytes(served.format)), served.data.data());
  } else {
    startIncremental(requestor, property, served);
  }
  return true;
}

bool X11SelectionOwner::startMultiple(const xcb_selection_request_event_t& request) {
  const auto known = requestors_.find(request.requestor);
  if (known != requestors_.end() && known->second.multiples >= kMostPendingMultiples) return false;
  // The requestor lists (target, property) pairs in the property; a list
  // longer than we take is refused whole.
  const auto cookie = xcb_get_property(connection_->xcb(), 0, request.requestor, request.property,
                                       XCB_GET_PROPERTY_TYPE_ANY, 0, kMostPairs * 2);
  const auto reply = connection_->awaitReply<xcb_get_property_reply_t>(cookie.sequence);
  if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE || reply->bytes_after != 0) return false;
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  const auto* value = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  // Watched from now on, so that a requestor that goes away drops its job.
  ++watched(request.requestor).multiples;
  multiples_.push_back({request, reply->type, std::vector<xcb_atom_t>(value, value + length - length % 2)});
  return true;
}

void X11SelectionOwner::continueMultiples() {
  if (multiples_.empty()) return;
  MultipleJob job = std::move(multiples_.front());
  multiples_.pop_front();
  const xcb_window_t requestor = job.request.requestor;
  std::size_t pairs = 0;
  std::size_t bytes = 0;
  for (; job.next < job.pairs.size() && pairs < kSlicePairs && bytes < kSliceBytes; job.next += 2, ++pairs) {
    const xcb_atom_t target = job.pairs[job.next];
    const xcb_atom_t into = job.pairs[job.next + 1];
    // Pairs we cannot convert get None as their property, as Xt and GTK do.
    const bool converted = into != XCB_ATOM_NONE && target != multiple_ && convert(requestor, target, into);
    if (!converted) {
      job.pairs[job.next + 1] = XCB_ATOM_NONE;
      job.refusedAny = true;
    }
    bytes += kPairCost;
    if (const auto offered = firstOffered_.find(target); converted && offered != firstOffered_.end()) {
      bytes += std::min(offered->second.data.size(), largestProperty_);
    }
  }
  // Each MULTIPLE in turn, so that none waits for another to end.
  if (job.next < job.pairs.size()) {
    multiples_.push_back(std::move(job));
    return;
  }
  if (job.refusedAny) {
    changeProperty(*connection_, XCB_PROP_MODE_REPLACE, requestor, job.request.property, job.listType, 32,
                   static_cast<std::uint32_t>(job.pairs.size()), job.pairs.data());
  }
  answerSelectionRequest(*connection_, job.request, job.request.property);
  --requestors_.at(requestor).multiples;
  unwatchIfIdle(requestor);
}

X11SelectionOwner::Requestor& X11SelectionOwner::watched(xcb_window_t requestor) {
  const auto [entry, added] = requestors_.try_emplace(requestor);
  if (added) watchRequestor(*connection_, requestor, true);
  return entry->second;
}

void X11SelectionOwner::unwatchIfIdle(xcb_window_t requestor) {
  const auto entry = requestors_.find(requestor);
  if (entry == requestors_.end() || !entry->second.transfers.empty() || entry->second.multiples != 0) return;
  watchRequestor(*connection_, requestor, false);
  requestors_.erase(entry);
}

void X11SelectionOwner::startIncremental(xcb_window_t requestor, xcb_atom_t property, const Served& served) {
  // Watched before the announcement, so that its deletion cannot be missed.
  Requestor& entry = watched(requestor);
  // A requestor that reuses a property before the last transfer on it ended
  // has given that transfer up.
  if (const auto old = entry.transfers.find(property); old != entry.transfers.end()) {
    transfers_.erase(old->second);
    entry.transfers.erase(old);
  }
  // The announcement holds a lower bound on the size.
  const auto announced =
      static_cast<std::uint32_t>(std::min<std::size_t>(served.data.size(), std::numeric_limits<std::uint32_t>::max()));
  changeProperty(*connection_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &announced);
  transfers_.push_back(
      {requestor, property, served.type, served.format, served.data, 0, Clock::now() + options_.transferTimeout});
  entry.transfers[property] = std::prev(transfers_.end());
}

void X11SelectionOwner::continueIncremental(xcb_window_t requestor, xcb_atom_t property) {
  const auto entry = requestors_.find(requestor);
  if (entry == requestors_.end()) return;
  const auto found = entry->second.transfers.find(property);
  if (found == entry->second.transfers.end()) return;
  const Transfers::iterator transfer = found->second;
  // Whole items: the chunk size and 32-bit data are both multiples of 4.
  const std::size_t chunk = std::min(options_.chunkBytes, transfer->data.size() - transfer->sent);
  // The property is gone, so appending starts it afresh, as the ICCCM asks.
  changeProperty(*connection_, XCB_PROP_MODE_APPEND, requestor, property, transfer->type, transfer->format,
                 static_cast<std::uint32_t>(chunk / itemBytes(transfer->format)),
                 transfer->data.data() + transfer->sent);
  transfer->sent += chunk;
  // A zero-length chunk ends the transfer.
  if (chunk == 0) {
    forget(transfer);
    return;
  }
  transfer->deadline = Clock::now() + options_.transferTimeout;
  transfers_.splice(transfers_.end(), transfers_, transfer);
}

void X11SelectionOwner::forget(Transfers::iterator transfer) {
  const xcb_window_t requestor = transfer->requestor;
  requestors_.at(requestor).transfers.erase(transfer->property);
  transfers_.erase(transfer);
  unwatchIfIdle(requestor);
}

void X11SelectionOwner::dropTransfersOf(xcb_window_t requestor) {
  // Nothing more to send to a window that is gone, not even the unwatching
  // or the answer to its MULTIPLE.
  const auto entry = requestors_.find(requestor);
  if (entry == requestors_.end()) return;
  for (const auto& [property, transfer] : entry->second.transfers) transfers_.erase(transfer);
  if (entry->second.multiples != 0) {
    std::erase_if(multiples_, [&](const MultipleJob& job) { return job.request.requestor == requestor; });
  }
  requestors_.erase(entry);
}

void X11SelectionOwner::dropExpiredTransfers() {
  const Deadline now = Clock::now();
  while (!transfers_.empty() && transfers_.front().deadline <= now) forget(transfers_.begin());
}

std::optional<Deadline> X11SelectionOwner::nextDeadline() const {
  if (transfers_.empty()) return std::nullopt;
  return transfers_.front().deadline;
}

}  // namespace vesk::platform::x11
