#include "X11Requestor.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vesk::testing {
namespace {

// Replies and events from xcb are malloc'ed and the caller's to free. A null reply may be wrapped
// too, and callers test for it.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* reply) {
  return {reply, &std::free};
}

// How long any one wait may take in all, whatever else arrives meanwhile.
constexpr std::chrono::seconds kPatience{30};

}  // namespace

X11Requestor::X11Requestor(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
  // xcb_connect reports failure through an error connection, not a null one. It is released here
  // because the destructor does not run when a constructor throws.
  if (xcb_connection_has_error(connection_) != 0) {
    xcb_disconnect(connection_);
    throw std::runtime_error("cannot connect to " + display);
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  window_ = xcb_generate_id(connection_);
  // Without this mask the server would send no PropertyNotify, on which serverTime, awaitNewValue
  // and awaitChunk depend. SelectionNotify needs no mask.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection_);
}

X11Requestor::~X11Requestor() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

// The null keeps the destructor from disconnecting a second time. The other methods use
// connection_ unchecked, so nothing but destruction may follow.
void X11Requestor::vanish() {
  xcb_disconnect(connection_);
  connection_ = nullptr;
}

void X11Requestor::watchDestruction(xcb_window_t window) {
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // This replaces the client's whole mask for that window, so watching window_ itself would end
  // its PropertyNotify events.
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
  // In force once the server has answered a request sent after it.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void X11Requestor::awaitDestruction(xcb_window_t window) {
  for (;;) {
    const auto event = owned(reinterpret_cast<xcb_destroy_notify_event_t*>(
        awaitEvent(XCB_DESTROY_NOTIFY, "the destruction of window " + std::to_string(window))));
    if (event->window == window) return;
  }
}

xcb_atom_t X11Requestor::atom(const std::string& latin1Name) {
  const auto reply = owned(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(latin1Name.size()), latin1Name.data()),
      nullptr));
  if (!reply) throw std::runtime_error("InternAtom failed");
  return reply->atom;
}

std::string X11Requestor::atomName(xcb_atom_t atom) {
  const auto reply = owned(xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
  // An atom the server does not know, such as XCB_ATOM_NONE, yields text that a failed comparison
  // can show.
  if (!reply) return "(no atom " + std::to_string(atom) + ")";
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// Leaves `found` null once the queue is empty. X errors of unchecked requests arrive here as type
// 0 and are dropped.
void X11Requestor::takeInEvents(std::uint8_t type, xcb_generic_event_t*& found) {
  while (found == nullptr) {
    xcb_generic_event_t* event = xcb_poll_for_event(connection_);
    if (event == nullptr) return;
    // The top bit marks an event sent by a client, as an owner's SelectionNotify is: 0x9F becomes
    // 0x1F, which is XCB_SELECTION_NOTIFY.
    const std::uint8_t got = event->response_type & 0x7F;
    if (got == type) {
      found = event;
      return;
    }
    if (got == XCB_SELECTION_NOTIFY)
      answers_.push_back(reinterpret_cast<xcb_selection_notify_event_t*>(event)->property);
    std::free(event);
  }
}

xcb_generic_event_t* X11Requestor::awaitEvent(std::uint8_t type, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    xcb_generic_event_t* event = nullptr;
    takeInEvents(type, event);
    if (event != nullptr) return event;
    if (xcb_connection_has_error(connection_) != 0) {
      throw std::runtime_error("the X connection broke while waiting for " + what);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
    if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) == 0) {
      throw std::runtime_error("waited " + std::to_string(kPatience.count()) + " s in vain for " + what);
    }
  }
}

xcb_timestamp_t X11Requestor::serverTime() {
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(connection_);
  for (;;) {
    const auto event = owned(reinterpret_cast<xcb_property_notify_event_t*>(
        awaitEvent(XCB_PROPERTY_NOTIFY, "the notification of our own change of WM_NAME")));
    if (event->atom == XCB_ATOM_WM_NAME) return event->time;
  }
}

xcb_atom_t X11Requestor::convert(const std::string& target, const std::string& property) {
  requestConversion(target, property);
  return awaitAnswer();
}

void X11Requestor::requestConversion(const std::string& target, const std::string& property) {
  xcb_convert_selection(connection_, window_, atom("CLIPBOARD"), atom(target), atom(property), XCB_CURRENT_TIME);
  xcb_flush(connection_);
}

xcb_atom_t X11Requestor::awaitAnswer() {
  if (!answers_.empty()) {
    const xcb_atom_t property = answers_.front();
    answers_.pop_front();
    return property;
  }
  const auto event = owned(reinterpret_cast<xcb_selection_notify_event_t*>(
      awaitEvent(XCB_SELECTION_NOTIFY, "the owner's answer (SelectionNotify) to a conversion")));
  return event->property;
}

bool X11Requestor::answered() {
  // The server sends this reply after all events it had already issued to us, so they are in the
  // queue by now.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  xcb_generic_event_t* answer = nullptr;
  takeInEvents(XCB_SELECTION_NOTIFY, answer);
  if (answer != nullptr) {
    // Queued rather than consumed, so that awaitAnswer still returns it.
    answers_.push_back(reinterpret_cast<xcb_selection_notify_event_t*>(answer)->property);
    std::free(answer);
  }
  return !answers_.empty();
}

void X11Requestor::awaitNewValue(xcb_atom_t property) {
  const std::string what = "a new value of " + atomName(property);
  for (;;) {
    const auto event = owned(reinterpret_cast<xcb_property_notify_event_t*>(awaitEvent(XCB_PROPERTY_NOTIFY, what)));
    if (event->atom == property && event->state == XCB_PROPERTY_NEW_VALUE) return;
  }
}

X11Requestor::Property X11Requestor::read(xcb_atom_t property, bool deleteAfterwards) {
  // The length counts 32-bit units, hence the division by 4; the value comes whole, which deletion
  // by GetProperty requires. A property that does not exist reads as type XCB_ATOM_NONE, format 0
  // and no bytes.
  const auto reply =
      owned(xcb_get_property_reply(connection_,
                                   xcb_get_property(connection_, deleteAfterwards ? 1 : 0, window_, property,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                                   nullptr));
  if (!reply) throw std::runtime_error("GetProperty failed");
  const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));  // in bytes
  return {reply->type, reply->format, Bytes(value, value + length)};
}

void X11Requestor::write(xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                         const std::vector<std::uint32_t>& items) {
  // The count is in units of `format`, so the items go out whole only with format 32.
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, property, type, format,
                      static_cast<std::uint32_t>(items.size()), items.data());
  xcb_flush(connection_);
}

void X11Requestor::take(xcb_atom_t property) {
  xcb_delete_property(connection_, window_, property);
  xcb_flush(connection_);
}

Bytes X11Requestor::awaitChunk(xcb_atom_t property) {
  const std::string what = "the next chunk of an incremental transfer in " + atomName(property) +
                           " (an owner drops a requestor that takes none within its answer timeout)";
  for (;;) {
    const auto event = owned(reinterpret_cast<xcb_property_notify_event_t*>(awaitEvent(XCB_PROPERTY_NOTIFY, what)));
    if (event->atom == property && event->state == XCB_PROPERTY_NEW_VALUE) return read(property, false).value;
  }
}

void X11Requestor::awaitUnwatched(std::uint32_t mask) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    const auto attributes =
        owned(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window_), nullptr));
    if (!attributes) throw std::runtime_error("GetWindowAttributes failed");
    // Ours is only PropertyChange, so the rest of the union is the others'.
    if ((attributes->all_event_masks & mask) == 0) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("waited " + std::to_string(kPatience.count()) +
                               " s in vain for the owner to stop watching our window");
    }
    ::poll(nullptr, 0, 10);
  }
}

bool X11Requestor::hasNewValue(xcb_atom_t property) {
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  for (;;) {
    xcb_generic_event_t* event = nullptr;
    takeInEvents(XCB_PROPERTY_NOTIFY, event);
    if (event == nullptr) return false;
    const auto notice = owned(reinterpret_cast<xcb_property_notify_event_t*>(event));
    if (notice->atom == property && notice->state == XCB_PROPERTY_NEW_VALUE) return true;
  }
}

// Expects the INCR announcement still in `property`. The first take deletes it, which starts the
// transfer, and each later one acknowledges a chunk. The empty chunk is deleted too, which tells
// the owner that the end was seen. Two chunks thus make four deletions.
Bytes X11Requestor::readIncremental(xcb_atom_t property) {
  Bytes all;
  for (;;) {
    take(property);
    const Bytes chunk = awaitChunk(property);
    if (chunk.empty()) {
      take(property);
      return all;
    }
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
}

}  // namespace vesk::testing
