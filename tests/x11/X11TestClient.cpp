/*
 * Asks an X server about atoms and selection owners over a connection of its own, so tests can
 * check the server's state independently of the code they exercise. Each query is a blocking round
 * trip. To wait for a new owner, call watchSelection() before the change is made and
 * awaitOwnerChange() after it, since the first records the event number that the second compares
 * with.
 */
#include "X11TestClient.h"

#include <poll.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace vesk::testing {
namespace {

// xcb allocates replies with malloc, so they go back through free. A null reply is simply an empty
// pointer.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* reply) {
  return {reply, &std::free};
}

}  // namespace

X11TestClient::X11TestClient(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
  if (xcb_connection_has_error(connection_) != 0) {
    // xcb_connect returns an object even on failure, and the destructor does not run when a
    // constructor throws.
    xcb_disconnect(connection_);
    throw std::runtime_error("cannot connect to " + display);
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

X11TestClient::~X11TestClient() { xcb_disconnect(connection_); }

xcb_atom_t X11TestClient::atom(const std::string& latin1Name, bool onlyIfExists) {
  const auto reply =
      owned(xcb_intern_atom_reply(connection_,
                                  xcb_intern_atom(connection_, onlyIfExists ? 1 : 0,
                                                  static_cast<std::uint16_t>(latin1Name.size()), latin1Name.data()),
                                  nullptr));
  // A missing atom is no failure: with onlyIfExists the reply arrives and carries XCB_ATOM_NONE.
  if (!reply) throw std::runtime_error("InternAtom failed");
  return reply->atom;
}

bool X11TestClient::atomExists(const std::string& latin1Name) { return atom(latin1Name, true) != XCB_ATOM_NONE; }

xcb_window_t X11TestClient::selectionOwner(const std::string& latin1Name) {
  const auto reply = owned(xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, atom(latin1Name, false)), nullptr));
  // A failed query reads the same as a selection without an owner.
  return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

void X11TestClient::watchSelection(const std::string& latin1Name) {
  const auto version = owned(xcb_xfixes_query_version_reply(
      connection_, xcb_xfixes_query_version(connection_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
  if (!version) throw std::runtime_error("no XFIXES");
  // The server assigns extension event numbers, so the base is looked up at run time.
  firstXfixesEvent_ = xcb_get_extension_data(connection_, &xcb_xfixes_id)->first_event;
  xcb_xfixes_select_selection_input(connection_, root_, atom(latin1Name, false),
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  // The subscription is in force once the server has answered after it.
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

bool X11TestClient::awaitOwnerChange(std::chrono::milliseconds patience) {
  // Fixed once, so unrelated events cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const bool change = (event->response_type & 0x7F) == firstXfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY;
      std::free(event);
      if (change) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || xcb_connection_has_error(connection_) != 0) return false;
    pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(left));
  }
}

}  // namespace vesk::testing
