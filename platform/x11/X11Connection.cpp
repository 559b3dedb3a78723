/*
 * Runs an X connection on xcb's non-blocking calls and poll(). Events read from the socket pass
 * the observer first and then wait in a queue that nextEvent and pollEvent empty, while replies
 * are fetched by sequence number. Waiting for a reply therefore loses no event, but a loop that
 * takes events and ignores them does drop them for later callers. The free functions build window,
 * time and selection requests on these waits.
 */
#include "X11Connection.h"

#include <poll.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "Pasteboard.h"
#include "X11Display.h"

namespace vesk::platform::x11 {
namespace {

std::string displayName() {
  const char* display = std::getenv("DISPLAY");
  return display == nullptr ? "(DISPLAY is not set)" : std::string("\"") + display + "\"";
}

}  // namespace

X11Connection::X11Connection(Deadline runDeadline) : runDeadline_(runDeadline) {
  const DisplayConnection display = connectToDisplay(std::getenv("DISPLAY"), runDeadline_);
  connection_ = display.connection;
  const int screenNumber = display.screen;
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Each step lowers rem, so asking for screen 1 on a server with only screen 0 ends with rem at 0
  // and is refused below.
  for (int i = 0; i < screenNumber && screen.rem > 0; ++i) xcb_screen_next(&screen);
  if (screen.rem <= 0) {
    // The destructor does not run when a constructor throws, so the connection must be closed
    // here.
    xcb_disconnect(connection_);
    throw ClipboardUnavailable("the X display " + displayName() + " has no such screen");
  }
  root_ = screen.data->root;
}

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

void X11Connection::throwIfBroken() const {
  if (xcb_connection_has_error(connection_) != 0) {
    throw ClipboardUnavailable("the connection to the X display " + displayName() + " was lost");
  }
}

void X11Connection::flush() {
  if (xcb_flush(connection_) <= 0) throwIfBroken();
}

bool X11Connection::waitReadable(Deadline deadline) const {
  pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
  for (;;) {
    // Computed anew on each pass, so a signal that interrupts poll() cannot restart the full wait.
    const int timeout = pollTimeout(deadline);
    if (timeout == 0) return false;
    const int ready = ::poll(&descriptor, 1, timeout);
    // Readable, hung up or failed alike: the next read tells which.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) throw ClipboardUnavailable("cannot wait for the X display " + displayName());
  }
}

void X11Connection::takeInAvailableEvents() {
  // xcb_poll_for_event reads whatever the socket holds without blocking;
  // replies found on the way are filed for awaitReply.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    if (observer_) observer_(*event);
    pending_.emplace_back(event);
  }
  // xcb returns null both for "no event" and for a lost connection; this check tells them apart.
  throwIfBroken();
}

void* X11Connection::awaitRawReply(unsigned int sequence) {
  flush();
  const Deadline deadline = answerDeadline();
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection_, sequence, &reply, &error) != 0) {
      // A broken connection also counts as finished, with no reply. Checking it first leaves null
      // to mean only that the server answered with an error.
      throwIfBroken();
      std::free(error);
      return reply;
    }
    takeInAvailableEvents();
    // Reading events may have pulled the reply off the socket as well. Without this second look,
    // poll() would wait for bytes that have already arrived and could time out with the answer in
    // hand.
    if (xcb_poll_for_reply(connection_, sequence, &reply, &error) != 0) {
      throwIfBroken();
      std::free(error);
      return reply;
    }
    if (!waitReadable(deadline)) throw ClipboardUnavailable("the X display " + displayName() + " did not answer");
  }
}

XcbEvent X11Connection::nextEvent(Deadline deadline) {
  flush();
  for (;;) {
    // Checked first so that a stream of unrelated events cannot stretch the wait.
    if (Clock::now() >= deadline) return nullptr;
    if (!pending_.empty()) {
      XcbEvent event = std::move(pending_.front());
      pending_.pop_front();
      return event;
    }
    takeInAvailableEvents();
    // Waits only if the read queued nothing; otherwise the next pass hands out the first event at
    // once.
    if (pending_.empty() && !waitReadable(deadline)) return nullptr;
  }
}

// Sends nothing: requests still in xcb's buffer stay there, so a caller waiting for their effects
// must flush first.
XcbEvent X11Connection::pollEvent() {
  if (pending_.empty()) takeInAvailableEvents();
  if (pending_.empty()) return nullptr;
  XcbEvent event = std::move(pending_.front());
  pending_.pop_front();
  return event;
}

void X11Connection::synchronize() {
  // Any request with a reply will do: the server answers it only after
  // everything before it, and xcb reads the stream in order.
  awaitReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_).sequence);
  // The reply may have been found without touching the events read along with it, so they are
  // moved to the observer and the queue now.
  takeInAvailableEvents();
}

void X11Connection::setEventObserver(std::function<void(const xcb_generic_event_t&)> observer) {
  observer_ = std::move(observer);
}

xcb_window_t selectionOwner(X11Connection& connection, xcb_atom_t selection) {
  const auto reply = connection.awaitReply<xcb_get_selection_owner_reply_t>(
      xcb_get_selection_owner(connection.xcb(), selection).sequence);
  // An error from the server reads the same as a selection without an owner.
  return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

xcb_window_t createPropertyWindow(X11Connection& connection) {
  // The id is picked on the client's side, so the window can be used in further requests without
  // awaiting a reply.
  const xcb_window_t window = xcb_generate_id(connection.xcb());
  const std::uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection.xcb(), XCB_COPY_FROM_PARENT, window, connection.rootWindow(), 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
  connection.flush();
  return window;
}

std::optional<xcb_timestamp_t> takeServerTime(X11Connection& connection, xcb_window_t window, xcb_atom_t property) {
  // An append must match the type and format of an existing property, so `property` has to be
  // absent or an 8-bit STRING. Otherwise the server refuses the change, no notification follows,
  // and the wait below runs to its deadline.
  xcb_change_property(connection.xcb(), XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0, nullptr);
  const Deadline deadline = connection.answerDeadline();
  // nextEvent flushes the append. Events that do not match are consumed and discarded here, so
  // only the observer will have seen them.
  while (const XcbEvent event = connection.nextEvent(deadline)) {
    if (eventType(*event) != XCB_PROPERTY_NOTIFY) continue;
    const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
    if (notify.window == window && notify.atom == property) return notify.time;
  }
  return std::nullopt;
}

void answerSelectionRequest(X11Connection& connection, const xcb_selection_request_event_t& request,
                            xcb_atom_t property) {
  xcb_selection_notify_event_t event{};
  event.response_type = XCB_SELECTION_NOTIFY;
  // Time, selection and target are echoed from the request so that the requestor can match the
  // answer to it.
  event.time = request.time;
  event.requestor = request.requestor;
  event.selection = request.selection;
  event.target = request.target;
  event.property = property;
  // With an empty event mask the server delivers to the client that created the requestor window.
  // The event is only buffered here and leaves with the next flush, which awaitReply and nextEvent
  // also perform.
  xcb_send_event(connection.xcb(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
}

std::uint8_t startXfixesSelectionEvents(X11Connection& connection, const std::string& purpose) {
  // xcb looks an extension up with a blocking wait; a bounded round trip of
  // ours after the prefetch means the answer is already there when it does.
  xcb_prefetch_extension_data(connection.xcb(), &xcb_xfixes_id);
  connection.synchronize();
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection.xcb(), &xcb_xfixes_id);
  if (extension == nullptr || extension->present == 0) {
    throw ClipboardUnavailable("the X server lacks the XFIXES extension, so " + purpose);
  }
  // The version must be agreed on before any other XFIXES request;
  // selection events exist since version 1.
  const auto version = connection.awaitReply<xcb_xfixes_query_version_reply_t>(
      xcb_xfixes_query_version(connection.xcb(), XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION).sequence);
  // A null reply means the server refused the version request, which is treated like a version
  // that is too old.
  if (!version || version->major_version < 1) {
    throw ClipboardUnavailable("the X server's XFIXES extension has no selection events");
  }
  // The server assigns this base, so it must be added to XFIXES event numbers before comparing:
  // with a base of 87, selection notify (0) arrives as type 87.
  return extension->first_event;
}

}  // namespace vesk::platform::x11
