// Clients that make a clipboard keeper's life hard on X11, for the keeper's
// tests, driven by the command line:
//
//   vesk_keeper_x11_client own TEXT [--on-signal save-and-exit|save-flood:COUNT]
//       Takes CLIPBOARD and offers TEXT. On SIGUSR1, save-and-exit sends the
//       clipboard manager SAVE_TARGETS for its own window and exits at once,
//       not waiting for the answer; save-flood sends COUNT SAVE_TARGETS
//       requests, keeps serving, and prints "saved DONE REFUSED" once every
//       one is answered.
//   vesk_keeper_x11_client churn SECONDS RATE FINAL
//       Takes CLIPBOARD RATE times a second for SECONDS, each taking offering
//       "churn N", N counting; then takes it once more offering FINAL, prints
//       "final WINDOW TIME TAKINGS", and once both its types have been read
//       since that last taking "final read" ("final unread" when 30 s went
//       by first); it serves until it is ended.
//   vesk_keeper_x11_client snatch TEXT emptied|taken
//       Watches CLIPBOARD (printing "watching" once it does) and takes it,
//       offering TEXT, the moment it is emptied (its owner gone), or the
//       moment another client takes it, whichever the argument names; prints
//       "took WINDOW TIME" and serves from then on.
//
// Every owner offers TARGETS, TIMESTAMP, UTF8_STRING and text/plain, prints
// "request TARGET" for every request (churn does not: it would fill the pipe
// it writes to) and "lost" when another client takes the selection. Times
// are real server times, each later than the event that led to the taking.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClientOutput.h"

namespace {

using Clock = std::chrono::steady_clock;

using vesk::testing::say;

[[noreturn]] void fail(const std::string& message) { vesk::testing::failAs("vesk_keeper_x11_client", message); }

template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* reply) {
  return {reply, &std::free};
}

class Client {
 public:
  Client() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) fail("cannot connect to the X server");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    clipboard_ = atom("CLIPBOARD");
    manager_ = atom("CLIPBOARD_MANAGER");
    targets_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    saveTargets_ = atom("SAVE_TARGETS");
    utf8_ = atom("UTF8_STRING");
    plain_ = atom("text/plain");
    saveProperty_ = atom("VESK_SAVE_TARGETS");
  }
  ~Client() { xcb_disconnect(connection_); }

  xcb_connection_t* xcb() const { return connection_; }
  int descriptor() const { return xcb_get_file_descriptor(connection_); }
  xcb_window_t window() const { return window_; }
  xcb_timestamp_t acquired() const { return acquired_; }
  bool holding() const { return holding_; }
  void setQuiet(bool quiet) { quiet_ = quiet; }
  void setText(std::string text) { text_ = std::move(text); }
  // Whether both types were read since the last taking.
  bool readSinceTaking() const { return utf8Read_ && plainRead_; }

  xcb_atom_t atom(const std::string& name) {
    const auto reply = owned(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    if (!reply) fail("InternAtom failed");
    return reply->atom;
  }

  std::string atomName(xcb_atom_t atom) {
    const auto reply = owned(xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
    if (!reply) return std::to_string(atom);
    return {xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))};
  }

  // Takes CLIPBOARD at a server time later than `after`, offering `text`,
  // and checks with the server that it holds it.
  void take(const std::string& text, xcb_timestamp_t after = 0) {
    xcb_timestamp_t time = serverTime();
    while (time <= after) time = serverTime();
    text_ = text;
    acquired_ = time;
    utf8Read_ = plainRead_ = false;
    xcb_set_selection_owner(connection_, window_, clipboard_, time);
    const auto reply =
        owned(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr));
    if (!reply) fail("GetSelectionOwner failed");
    holding_ = reply->owner == window_;
  }

  // Asks the clipboard manager to keep our content, as an owner does before
  // it exits.
  void askToSave() {
    xcb_convert_selection(connection_, window_, manager_, saveTargets_, saveProperty_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
  }

  // Answers every event queued or waiting, without blocking; `other` sees
  // the events that are no selection request.
  template <typename Other>
  void serve(const Other& other) {
    xcb_flush(connection_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      handle(*event, other);
      std::free(event);
    }
    if (xcb_connection_has_error(connection_) != 0) fail("the X connection broke");
    xcb_flush(connection_);
  }
  void serve() {
    const auto ignore = [](const xcb_generic_event_t&) {};
    serve(ignore);
  }

  // Waits at most `milliseconds` (-1: for ever) for the connection or `other`
  // to become readable; true when `other` is.
  bool wait(int milliseconds, int other = -1) const {
    pollfd ready[2] = {{descriptor(), POLLIN, 0}, {other, POLLIN, 0}};
    const int count = ::poll(ready, other >= 0 ? 2 : 1, milliseconds);
    return count > 0 && other >= 0 && (ready[1].revents & POLLIN) != 0;
  }

  xcb_atom_t clipboard() const { return clipboard_; }
  xcb_atom_t manager() const { return manager_; }

 private:
  // A zero-length append to a property of our own window makes the server
  // report its time.
  xcb_timestamp_t serverTime() {
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection_);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const auto ignore = [](const xcb_generic_event_t&) {};
    std::optional<xcb_timestamp_t> time;
    while (!time) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const std::uint8_t type = event->response_type & 0x7f;
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (type == XCB_PROPERTY_NOTIFY && property->window == window_ && property->atom == XCB_ATOM_WM_NAME) {
          time = property->time;
        } else {
          handle(*event, ignore);
        }
        std::free(event);
        if (time) break;
      }
      if (time) break;
      if (xcb_connection_has_error(connection_) != 0) fail("the X connection broke");
      if (Clock::now() > deadline) fail("the server did not report its time");
      wait(100);
    }
    return *time;
  }

  template <typename Other>
  void handle(const xcb_generic_event_t& event, const Other& other) {
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST) {
      answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
    } else if (type == XCB_SELECTION_CLEAR) {
      const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
      if (clear.selection == clipboard_ && holding_) {
        holding_ = false;
        if (!quiet_) say("lost");
      }
    } else {
      other(event);
    }
  }

  void answer(const xcb_selection_request_event_t& request) {
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    if (!quiet_) say("request " + atomName(request.target));
    xcb_atom_t answered = XCB_ATOM_NONE;
    if (request.selection == clipboard_ && holding_) {
      if (request.target == targets_) {
        const xcb_atom_t list[] = {targets_, timestamp_, utf8_, plain_};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 4,
                            list);
        answered = property;
      } else if (request.target == timestamp_) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &acquired_);
        answered = property;
      } else if (request.target == utf8_ || request.target == plain_) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                            static_cast<std::uint32_t>(text_.size()), text_.data());
        answered = property;
        (request.target == utf8_ ? utf8Read_ : plainRead_) = true;
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = answered;
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t clipboard_, manager_, targets_, timestamp_, saveTargets_, utf8_, plain_, saveProperty_;
  std::string text_;
  xcb_timestamp_t acquired_ = 0;
  bool holding_ = false;
  bool quiet_ = false;
  bool utf8Read_ = false;
  bool plainRead_ = false;
};

// SIGUSR1, blocked and read from a descriptor.
int signalDescriptor() {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  if (::sigprocmask(SIG_BLOCK, &usr1, nullptr) != 0) fail("sigprocmask failed");
  const int descriptor = ::signalfd(-1, &usr1, SFD_CLOEXEC);
  if (descriptor < 0) fail("signalfd failed");
  return descriptor;
}

int own(const std::string& text, const std::string& onSignal) {
  const int signals = signalDescriptor();
  Client client;
  client.take(text);
  if (!client.holding()) fail("another client took CLIPBOARD first");
  say("ready " + std::to_string(client.window()) + " " + std::to_string(client.acquired()));
  long floodLeft = 0;
  long done = 0;
  long refused = 0;
  const auto answers = [&](const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7f) != XCB_SELECTION_NOTIFY) return;
    const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
    if (notify.selection != client.manager() || floodLeft == 0) return;
    ++(notify.property == XCB_ATOM_NONE ? refused : done);
    if (--floodLeft == 0) say("saved " + std::to_string(done) + " " + std::to_string(refused));
  };
  for (;;) {
    client.serve(answers);
    if (!client.wait(-1, signals)) continue;
    signalfd_siginfo info;
    if (::read(signals, &info, sizeof info) != sizeof info) continue;
    if (onSignal == "save-and-exit") {
      // The request goes out before the connection closes, so the manager
      // sees it before it sees us go; the answer is never awaited.
      client.askToSave();
      std::exit(0);
    }
    if (onSignal.starts_with("save-flood:")) {
      const long count = std::stol(onSignal.substr(11));
      floodLeft += count;
      for (long i = 0; i < count; ++i) {
        client.askToSave();
        if (i % 16 == 15) client.serve(answers);
      }
    }
  }
}

int churn(double seconds, double rate, const std::string& final) {
  Client client;
  client.setQuiet(true);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  std::uint64_t takings = 0;
  auto next = start;
  while (Clock::now() < end) {
    client.take("churn " + std::to_string(takings++));
    next += period;
    // Serves between takings, so that the keeper's captures are answered
    // (with whatever the latest taking offers).
    for (;;) {
      client.serve();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      if (left <= 0) break;
      client.wait(static_cast<int>(left));
    }
  }
  client.take(final);
  ++takings;
  say("final " + std::to_string(client.window()) + " " + std::to_string(client.acquired()) + " " +
      std::to_string(takings));
  const auto patience = Clock::now() + std::chrono::seconds(30);
  while (!client.readSinceTaking() && Clock::now() < patience) {
    client.serve();
    client.wait(100);
  }
  say(client.readSinceTaking() ? "final read" : "final unread");
  for (;;) {
    client.serve();
    client.wait(-1);
  }
}

int snatch(const std::string& text, const std::string& when) {
  if (when != "emptied" && when != "taken") fail("snatch takes emptied or taken, not " + when);
  Client client;
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(client.xcb(), &xcb_xfixes_id);
  if (xfixes == nullptr || xfixes->present == 0) fail("the X server has no XFIXES");
  owned(xcb_xfixes_query_version_reply(client.xcb(), xcb_xfixes_query_version(client.xcb(), 5, 0), nullptr));
  xcb_xfixes_select_selection_input(client.xcb(), client.window(), client.clipboard(),
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  // In force once the server has answered a request sent after it.
  owned(xcb_get_input_focus_reply(client.xcb(), xcb_get_input_focus(client.xcb()), nullptr));
  say("watching");
  const std::uint8_t notifyType = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
  bool emptied = false;
  std::optional<xcb_timestamp_t> trigger;
  const auto watch = [&](const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7f) != notifyType || trigger) return;
    const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
    const bool gone = notify.subtype != XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER || notify.owner == XCB_NONE;
    if (gone) emptied = true;
    if ((when == "emptied" && gone) || (when == "taken" && emptied && !gone && notify.owner != client.window())) {
      trigger = notify.timestamp;
    }
  };
  while (!trigger) {
    client.serve(watch);
    if (!trigger) client.wait(-1);
  }
  client.take(text, *trigger);
  if (!client.holding()) fail("another client took CLIPBOARD first");
  say("took " + std::to_string(client.window()) + " " + std::to_string(client.acquired()));
  for (;;) {
    client.serve();
    client.wait(-1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() >= 2 && arguments[0] == "own") {
    std::string onSignal;
    if (arguments.size() == 4 && arguments[2] == "--on-signal") onSignal = arguments[3];
    return own(arguments[1], onSignal);
  }
  if (arguments.size() == 4 && arguments[0] == "churn") {
    return churn(std::stod(arguments[1]), std::stod(arguments[2]), arguments[3]);
  }
  if (arguments.size() == 3 && arguments[0] == "snatch") return snatch(arguments[1], arguments[2]);
  fail("usage: own TEXT [--on-signal ACTION] | churn SECONDS RATE FINAL | snatch TEXT emptied|taken");
}
