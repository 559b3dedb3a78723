/*
 * Gives tests one interface to a live display server over two implementations: one watches an Xvfb
 * through its own XCB connection, the other watches a sway or a fake compositor through a Wayland
 * client. Both keep an ordered history of selection changes, and callers wait by position in it:
 * they take the count first, start a tool or an owner, then wait for the history to grow past that
 * count. Taking the count after the start could miss a quick change and wait for one that never
 * comes. Reading, copying and clearing go through command line tools or the helper, depending on
 * the backend.
 */
#include "TestDesktop.h"

#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "FakeCompositorServer.h"
#include "HeadlessSway.h"
#include "WaylandHelperFixture.h"
#include "WaylandTestClient.h"
#include "XvfbServer.h"

namespace vesk::testing {

const char* nameOf(Backend backend) {
  switch (backend) {
    case Backend::x11:
      return "X11";
    case Backend::waylandWlr:
      return "WaylandWlr";
    case Backend::waylandExt:
      return "WaylandExt";
  }
  // Reached only by a value outside the three enumerators; with no default in the switch, a
  // compiler can warn when a new backend has no name.
  return "?";
}

void PrintTo(Backend backend, std::ostream* out) { *out << nameOf(backend); }

void PrintTo(const SelectionChange& change, std::ostream* out) {
  if (!change.held) {
    *out << "emptied";
  } else {
    *out << "held by " << change.owner;
  }
}

namespace {

// Two lowercase digits a byte, so 0x0a 0xff becomes "0aff"; `pair` has room for the two digits and
// the terminator snprintf writes.
std::string hexOf(const Bytes& bytes) {
  std::string hex;
  char pair[3];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// The X11 scripted owner logs "request TARGET", the Wayland one "send TYPE".
std::optional<std::string> requestIn(const std::string& line) {
  // "request TARGETS" gives "TARGETS" and "send text/plain" gives "text/plain"; a line with
  // neither prefix, such as the "ready" one, gives nothing.
  for (const std::string_view prefix : {"request ", "send "}) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return std::nullopt;
}

constexpr std::chrono::seconds kPatience(30);

// The server handles one connection's requests in order, so when this reply arrives the earlier
// requests have taken effect, and the events sent before it are in xcb's queue. The focus itself
// is of no interest, and the reply belongs to the caller, hence the free.
void roundTrip(xcb_connection_t* connection) {
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

class X11Desktop final : public TestDesktop {
 public:
  // The connection needs the display of `server_`, which works because `server_` is declared
  // before `connection_` and so is built first.
  X11Desktop() : TestDesktop(Backend::x11), connection_(xcb_connect(server_.display().c_str(), nullptr)) {
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for.
    if (xcb_connection_has_error(connection_) != 0) throw std::runtime_error("cannot connect to Xvfb");
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
    if (xfixes == nullptr || xfixes->present == 0) throw std::runtime_error("Xvfb has no XFIXES");
    // The server assigns extension event numbers at run time; takeEvents() adds the notify offset
    // to this base to recognise selection events.
    firstEvent_ = xfixes->first_event;
    // XFIXES expects a client to negotiate the version before it uses other requests of the
    // extension.
    free(xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 5, 0), nullptr));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // The bool doubles as the array index throughout: 0 is CLIPBOARD, 1 is PRIMARY.
    for (const bool primary : {false, true}) {
      const std::string name = primary ? "PRIMARY" : "CLIPBOARD";
      xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
          connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
      selections_[primary] = atom->atom;
      free(atom);
      // Besides a new owner, the mask covers the owner's window being destroyed and its client
      // closing. Without those two, an owner that dies would never show up as an emptied
      // selection.
      xcb_xfixes_select_selection_input(connection_, root, selections_[primary],
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    // The subscriptions are in force once this returns, so an owner started right after
    // construction cannot slip past them.
    roundTrip(connection_);
  }
  // The body runs before the members are destroyed, so the connection closes while the server is
  // still up.
  ~X11Desktop() override { xcb_disconnect(connection_); }

  std::string displayVariable() const override { return "DISPLAY=" + server_.display(); }

  DesktopOwner startOwner(const std::vector<std::string>& script, bool primary) override {
    // Counted before the owner starts, so its change is recognised even if it arrives before the
    // wait begins.
    const std::size_t seen = changes(primary).size();
    std::vector<std::string> arguments{"--selection", primary ? "PRIMARY" : "CLIPBOARD"};
    arguments.insert(arguments.end(), script.begin(), script.end());
    DesktopOwner owner;
    owner.process = std::make_unique<BackgroundProcess>(VESK_SCRIPTED_OWNER_PATH, arguments,
                                                        BackgroundOptions{{displayVariable()}});
    const auto ready = owner.process->readLine();
    if (!ready || !ready->starts_with("ready ")) throw std::runtime_error("the scripted owner did not start");
    // Skips the six characters of "ready " and reads two decimal numbers: "ready 4194305 1234"
    // gives window 4194305 and time 1234.
    std::istringstream fields(ready->substr(6));
    fields >> owner.window >> owner.acquired;
    // The ready line comes through a pipe and the change through the X connection, so either may
    // be first; waiting for both lets the caller rely on changes().
    if (!awaitChange(seen, primary, kPatience))
      throw std::runtime_error("the scripted owner's selection was not reported");
    return owner;
  }

  std::string largeAction(std::uint64_t size) const override { return "incr:" + std::to_string(size); }

  std::unique_ptr<BackgroundProcess> startCopy(const Bytes& content) override {
    const std::size_t seen = changes(false).size();
    // With -quiet xclip stays in the foreground, so the process held here is the one that owns the
    // selection and stopping it gives the selection up.
    auto xclip = std::make_unique<BackgroundProcess>(
        VESK_XCLIP_PATH, std::vector<std::string>{"-i", "-quiet", "-selection", "clipboard", inputFile(content)},
        BackgroundOptions{{displayVariable()}});
    // xclip says nothing when it is ready; its taking the selection is the signal.
    if (!awaitChange(seen, false, kPatience)) throw std::runtime_error("xclip did not take the clipboard");
    return xclip;
  }

  ChildResult read(const std::string& type, bool primary) override {
    ChildOptions options;
    options.environment = {displayVariable()};
    options.timeout = std::chrono::seconds(30);
    std::vector<std::string> arguments{"-o", "-selection", primary ? "primary" : "clipboard"};
    if (!type.empty()) arguments.insert(arguments.end(), {"-t", type});
    return runChild(VESK_XCLIP_PATH, arguments, options);
  }

  // TARGETS is itself read like a type, and xclip prints the answer one name a line. The names
  // dropped below belong to the selection protocol and are not content; a read that prints nothing
  // gives an empty list.
  std::vector<std::string> listTypes(bool primary) override {
    std::vector<std::string> types;
    std::istringstream lines(read("TARGETS", primary).out);
    for (std::string line; std::getline(lines, line);) {
      if (line != "TARGETS" && line != "MULTIPLE" && line != "TIMESTAMP" && line != "SAVE_TARGETS") {
        types.push_back(line);
      }
    }
    return types;
  }

  void clear(bool primary) override {
    // The server ignores an ownership change dated before the last one; XCB_CURRENT_TIME stands
    // for its present time, so the request is not refused as stale.
    xcb_set_selection_owner(connection_, XCB_NONE, selections_[primary], XCB_CURRENT_TIME);
    roundTrip(connection_);
  }

  std::vector<SelectionChange> changes(bool primary) override {
    // Brings in the events of changes the server has already made; takeEvents() alone would see
    // just what has reached this side.
    roundTrip(connection_);
    takeEvents();
    return changes_[primary];
  }

  bool awaitChange(std::size_t seen, bool primary, std::chrono::milliseconds patience) override {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      // Drain before polling: xcb may already have read an event off the socket into its own
      // queue, where poll() would not see it and would sleep until the deadline. After a timeout
      // the loop also comes back here for a last look before giving up.
      takeEvents();
      if (changes_[primary].size() > seen) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
      if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) < 0) return false;
    }
  }

 private:
  // Never blocks: xcb_poll_for_event returns null when nothing is waiting. Events are allocated by
  // xcb and freed here, those of other kinds included.
  void takeEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      // The top bit marks an event sent by another client with SendEvent; masking it leaves the
      // event number.
      if ((event->response_type & 0x7f) == firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        // Setting the owner to None arrives with the set-owner subtype too, but with owner 0, so
        // both conditions are needed to tell a holder from a clear.
        const bool held = notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notify->owner != 0;
        changes_[notify->selection == selections_[true]].push_back({held, held ? notify->owner : 0u});
      }
      free(event);
    }
  }

  XvfbServer server_;
  xcb_connection_t* connection_;
  std::uint8_t firstEvent_ = 0;
  xcb_atom_t selections_[2] = {XCB_NONE, XCB_NONE};
  // Entries are only ever appended, which keeps a `seen` count taken earlier valid.
  std::vector<SelectionChange> changes_[2];
};

// Exactly one of `sway_` and `fake_` is set, and the backend chosen at construction decides in
// each method whether wl-clipboard or the helper and the scripted owner do the work.
class WaylandDesktop final : public TestDesktop {
 public:
  explicit WaylandDesktop(Backend backend) : TestDesktop(backend) {
    if (backend == Backend::waylandWlr) {
      sway_ = std::make_unique<HeadlessSway>();
      socket_ = sway_->socket();
    } else {
      fake_ = std::make_unique<FakeCompositorServer>(Announced::ext, std::vector<std::string>{"--seat"});
      socket_ = fake_->socket();
    }
    client_ = std::make_unique<WaylandTestClient>(socket_);
    // What a new device is told first is the state, not a change.
    client_->sync();
    // Entries up to here are skipped by changes(): if the client was told one state at the start,
    // the baseline is 1 and the first real change is entry 1 of its list.
    for (const bool primary : {false, true}) baseline_[primary] = client_->held(primary).size();
  }

  std::string displayVariable() const override { return "WAYLAND_DISPLAY=" + socket_; }

  DesktopOwner startOwner(const std::vector<std::string>& script, bool primary) override {
    const std::size_t seen = changes(primary).size();
    std::vector<std::string> arguments;
    if (primary) arguments.push_back("--primary");
    arguments.insert(arguments.end(), script.begin(), script.end());
    WaylandOwner started = startScriptedOwner(displayVariable(), arguments);
    if (!awaitChange(seen, primary, kPatience))
      throw std::runtime_error("the scripted owner's selection was not announced");
    // `window` and `acquired` keep their zeros, so holding() equals the {true, 0} that changes()
    // reports here.
    DesktopOwner owner;
    owner.process = std::move(started.process);
    return owner;
  }

  std::string largeAction(std::uint64_t size) const override { return "pattern:" + std::to_string(size); }

  // On the ext backend the content travels as hex in an argument, which could not carry a zero
  // byte: "hi" becomes "text/plain=hex:6869". For wl-copy the tool's path and the file reach the
  // shell as $0 and a variable, so neither is parsed as shell text, and exec makes the tracked
  // process wl-copy itself and not a shell around it.
  std::unique_ptr<BackgroundProcess> startCopy(const Bytes& content) override {
    if (backend() == Backend::waylandExt) return startOwner({"text/plain=hex:" + hexOf(content)}, false).process;
    const std::size_t seen = changes(false).size();
    // wl-copy reads standard input, which a background process does not get.
    auto wlCopy = std::make_unique<BackgroundProcess>(
        "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" --foreground <\"$CONTENT\"", VESK_WL_COPY_PATH},
        BackgroundOptions{{displayVariable(), "CONTENT=" + inputFile(content), "PATH=/usr/bin:/bin"}});
    if (!awaitChange(seen, false, kPatience)) throw std::runtime_error("wl-copy did not take the clipboard");
    return wlCopy;
  }

  ChildResult read(const std::string& type, bool primary) override {
    if (backend() == Backend::waylandWlr) {
      // wl-paste may otherwise add a newline to text, and the bytes would no longer match what was
      // offered.
      std::vector<std::string> arguments{"--no-newline"};
      if (!type.empty()) arguments.insert(arguments.end(), {"--type", type});
      if (primary) arguments.push_back("--primary");
      return wlPaste(arguments);
    }
    ChildResult result;
    // Stays 1 unless a representation matches, so a type that is not offered differs from one
    // offered with no bytes, which gives 0 and an empty `out`.
    result.exitStatus = 1;
    for (const nlohmann::json& representation : representations(primary)) {
      if (representation.at("type") != (type.empty() ? "text/plain" : type)) continue;
      const std::string hex = representation.at("data").at("$data");
      // Turns two digits at a time into one byte: "6869" becomes 0x68 0x69, "hi". The first
      // representation of the type wins, even when the type is repeated.
      for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        result.out += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
      }
      result.exitStatus = 0;
      break;
    }
    return result;
  }

  std::vector<std::string> listTypes(bool primary) override {
    std::vector<std::string> types;
    if (backend() == Backend::waylandWlr) {
      std::vector<std::string> arguments{"--list-types"};
      if (primary) arguments.push_back("--primary");
      std::istringstream lines(wlPaste(arguments).out);
      for (std::string line; std::getline(lines, line);) types.push_back(line);
      return types;
    }
    for (const nlohmann::json& representation : representations(primary)) types.push_back(representation.at("type"));
    return types;
  }

  void clear(bool primary) override {
    if (backend() == Backend::waylandExt) {
      client_->clear(primary);
      return;
    }
    // wl-copy is a separate client, so its exit alone does not show that this desktop's client has
    // heard of the clear; the count taken here lets the wait below settle that.
    const std::size_t seen = changes(primary).size();
    ChildOptions options;
    options.environment = {displayVariable(), "PATH=/usr/bin:/bin"};
    std::vector<std::string> arguments{"--clear"};
    if (primary) arguments.push_back("--primary");
    const ChildResult cleared = runChild(VESK_WL_COPY_PATH, arguments, options);
    if (cleared.exitStatus != 0) throw std::runtime_error("wl-copy --clear failed: " + cleared.err);
    if (!awaitChange(seen, primary, kPatience)) throw std::runtime_error("the clear was not announced");
  }

  std::vector<SelectionChange> changes(bool primary) override {
    // The sync comes first so that announcements already sent are in the list before it is copied.
    client_->sync();
    const std::vector<bool>& held = client_->held(primary);
    std::vector<SelectionChange> changes;
    for (std::size_t i = baseline_[primary]; i < held.size(); ++i) changes.push_back({held[i], 0});
    return changes;
  }

  bool awaitChange(std::size_t seen, bool primary, std::chrono::milliseconds patience) override {
    // `seen` counts from the baseline but the client counts from its connection, so the baseline
    // is added back: baseline 1 and seen 2 ask for 3.
    return client_->awaitAnnouncement(primary, static_cast<std::int64_t>(baseline_[primary] + seen), patience);
  }

 private:
  ChildResult wlPaste(const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.environment = {displayVariable(), "PATH=/usr/bin:/bin"};
    options.timeout = std::chrono::seconds(30);
    return runChild(VESK_WL_PASTE_PATH, arguments, options);
  }

  // What the helper captures from a selection: the representations of its
  // one item, or none.
  nlohmann::json representations(bool primary) {
    const HelperOutcome outcome = capture(primary ? "PRIMARY" : "CLIPBOARD");
    // A result without a snapshot, or with no items, falls back to an empty array, so read()
    // reports status 1 and listTypes() an empty list.
    const nlohmann::json items =
        outcome.file.value("snapshot", nlohmann::json::object()).value("items", nlohmann::json::array());
    return items.empty() ? nlohmann::json::array() : items.at(0).at("representations");
  }

  std::unique_ptr<HeadlessSway> sway_;
  std::unique_ptr<FakeCompositorServer> fake_;
  std::string socket_;
  // Declared after the servers, so it is destroyed before the one it is connected to.
  std::unique_ptr<WaylandTestClient> client_;
  std::size_t baseline_[2] = {0, 0};
};

}  // namespace

std::vector<std::string> DesktopOwner::requests() {
  std::vector<std::string> requests;
  for (const std::string& line : process->linesSoFar()) {
    if (auto request = requestIn(line)) requests.push_back(std::move(*request));
  }
  return requests;
}

// `types` is a copy that shrinks as requests are read; a repeated or unlisted request erases
// nothing, and an empty set succeeds at once. With {a, b} and a log that ends after "request a",
// `missing` gains "b ".
bool DesktopOwner::awaitRequests(std::set<std::string> types, std::string* missing, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!types.empty()) {
    // Recomputed for each line, so a talkative owner cannot stretch the wait beyond `patience`.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto line = left.count() > 0 ? process->readLine(left) : std::nullopt;
    if (!line) {
      if (missing != nullptr) {
        for (const std::string& type : types) *missing += type + " ";
      }
      return false;
    }
    if (auto request = requestIn(*line)) types.erase(*request);
  }
  return true;
}

std::unique_ptr<TestDesktop> TestDesktop::start(Backend backend) {
  if (backend == Backend::x11) return std::make_unique<X11Desktop>();
  // Covers both Wayland backends; the constructor picks the server.
  return std::make_unique<WaylandDesktop>(backend);
}

std::vector<std::string> TestDesktop::environment() const {
  return {displayVariable(), "XDG_RUNTIME_DIR=" + runtime_.path(), "PATH=/usr/bin:/bin"};
}

HelperOutcome TestDesktop::capture(const std::string& name, const Limits& limits,
                                   const std::vector<std::string>& extraArguments) {
  return runHelper({displayVariable()}, name, limits, extraArguments);
}

// The global function has to be named with ::, since this member hides it inside the class.
void TestDesktop::kill(BackgroundProcess& process, int signal) {
  ::kill(process.pid(), signal);
  process.stop();
}

std::string TestDesktop::inputFile(const Bytes& content) {
  // A fresh directory for each call lets the files share one name without a later copy overwriting
  // content an earlier tool may still read. The base class holds them, so they outlast the members
  // of the derived desktop.
  inputs_.push_back(std::make_unique<TemporaryDirectory>());
  const std::string path = *inputs_.back() / "content";
  // Built from iterators so that zero bytes in the content do not cut it short.
  writeFile(path, std::string(content.begin(), content.end()));
  return path;
}

}  // namespace vesk::testing
