// Clients that make a clipboard keeper's life hard on a wlr-data-control
// compositor (sway), for the keeper's tests, driven by the command line:
//
//   vesk_keeper_wayland_client churn SECONDS RATE FINAL
//       Sets the clipboard RATE times a second for SECONDS, each selection
//       offering "churn N", N counting; then sets it once more offering
//       FINAL, prints "final TAKINGS", and once both its types have been
//       read "final read" ("final unread" when 30 s went by first); it
//       serves until it is ended.
//   vesk_keeper_wayland_client snatch TEXT
//       Watches the clipboard (printing "watching" once it does) and, the
//       moment another client sets it after it was emptied, sets it offering
//       TEXT; prints "took" and serves from then on, printing "send TYPE"
//       for every request.
//   vesk_keeper_wayland_client stall-reader TYPE
//       Asks the clipboard's owner for TYPE, reads the first bytes that come
//       and prints "began", then reads nothing more; prints "dropped" once
//       the owner has closed its end (it gave up on us) and exits.
//
// Every selection offers text/plain;charset=utf-8 and text/plain.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ClientOutput.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

using vesk::testing::say;

[[noreturn]] void fail(const std::string& message) { vesk::testing::failAs("vesk_keeper_wayland_client", message); }

class Client;

// One selection we set, with what it offers.
struct Source {
  Client* client;
  zwlr_data_control_source_v1* proxy;
  std::string text;
  std::set<std::string> read;  // the types asked for
  // Kept once cancelled, marked gone, for its maker to look at.
  bool kept = false;
  bool gone = false;
};

class Client {
 public:
  Client() : display_(wl_display_connect(nullptr)) {
    if (display_ == nullptr) fail("cannot connect to the compositor");
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &kRegistryListener, this);
    roundTrip();
    if (manager_ == nullptr || seat_ == nullptr) fail("the compositor offers no wlr-data-control or no seat");
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
    // The device is told the selection as it stands: that is no change.
    roundTrip();
    changes_.clear();
  }

  void roundTrip() {
    if (wl_display_roundtrip(display_) < 0) fail("the compositor went away");
  }

  // Dispatches what has come, waiting at most `milliseconds` (-1: for ever)
  // for more.
  void dispatch(int milliseconds) {
    if (wl_display_dispatch_pending(display_) < 0 || wl_display_flush(display_) < 0) fail("the compositor went away");
    pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) > 0 && wl_display_dispatch(display_) < 0) fail("the compositor went away");
  }

  Source* select(const std::string& text) {
    auto* source = new Source{this, zwlr_data_control_manager_v1_create_data_source(manager_), text, {}};
    zwlr_data_control_source_v1_add_listener(source->proxy, &kSourceListener, source);
    zwlr_data_control_source_v1_offer(source->proxy, "text/plain;charset=utf-8");
    zwlr_data_control_source_v1_offer(source->proxy, "text/plain");
    zwlr_data_control_device_v1_set_selection(device_, source->proxy);
    return source;
  }

  void setLogging(bool logging) { logging_ = logging; }

  // Every change of the clipboard since the last call: whether it is held.
  std::vector<bool> takeChanges() { return std::exchange(changes_, {}); }

  zwlr_data_control_offer_v1* selection() const { return selection_; }

 private:
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto& client = *static_cast<Client*>(data);
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && client.manager_ == nullptr) {
      client.manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && client.seat_ == nullptr) {
      client.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
  }
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener{global, globalRemove};

  static void dataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
  static void selected(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto& client = *static_cast<Client*>(data);
    if (client.selection_ != nullptr) zwlr_data_control_offer_v1_destroy(client.selection_);
    client.selection_ = offer;
    client.changes_.push_back(offer != nullptr);
  }
  static void finished(void*, zwlr_data_control_device_v1*) { fail("the data-control device was finished"); }
  static void primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    if (offer != nullptr) zwlr_data_control_offer_v1_destroy(offer);
  }
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener{dataOffer, selected, finished, primary};

  static void send(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
    auto& source = *static_cast<Source*>(data);
    if (source.client->logging_) say(std::string("send ") + type);
    source.read.insert(type);
    const char* bytes = source.text.data();
    std::size_t left = source.text.size();
    while (left > 0) {
      const ssize_t written = ::write(fd, bytes, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
    ::close(fd);
  }
  static void cancelled(void* data, zwlr_data_control_source_v1*) {
    auto* source = static_cast<Source*>(data);
    zwlr_data_control_source_v1_destroy(source->proxy);
    source->gone = true;
    if (!source->kept) delete source;
  }
  static constexpr zwlr_data_control_source_v1_listener kSourceListener{send, cancelled};

  wl_display* display_;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_data_control_offer_v1* selection_ = nullptr;
  std::vector<bool> changes_;
  bool logging_ = false;
};

int churn(double seconds, double rate, const std::string& final) {
  Client client;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  std::uint64_t takings = 0;
  auto next = start;
  while (Clock::now() < end) {
    client.select("churn " + std::to_string(takings++));
    next += period;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      client.dispatch(left > 0 ? static_cast<int>(left) : 0);
      if (left <= 0) break;
    }
    client.takeChanges();
  }
  Source* last = client.select(final);
  last->kept = true;
  ++takings;
  client.roundTrip();
  say("final " + std::to_string(takings));
  // Cancelled once another client sets the clipboard: then it was read or
  // never will be.
  const auto patience = Clock::now() + std::chrono::seconds(30);
  while (last->read.size() < 2 && !last->gone && Clock::now() < patience) client.dispatch(100);
  say(last->read.size() == 2 ? "final read" : "final unread");
  for (;;) client.dispatch(-1);
}

int snatch(const std::string& text) {
  Client client;
  client.setLogging(true);
  say("watching");
  bool emptied = false;
  for (;;) {
    client.dispatch(-1);
    bool taken = false;
    for (const bool held : client.takeChanges()) {
      if (!held) emptied = true;
      if (held && emptied) taken = true;
    }
    if (taken) break;
  }
  client.select(text);
  client.roundTrip();
  say("took");
  for (;;) client.dispatch(-1);
}

int stallReader(const std::string& type) {
  Client client;
  if (client.selection() == nullptr) fail("the clipboard is empty");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
  zwlr_data_control_offer_v1_receive(client.selection(), type.c_str(), ends[1]);
  client.roundTrip();
  ::close(ends[1]);
  char first[4096];
  pollfd readable{ends[0], POLLIN, 0};
  if (::poll(&readable, 1, 30000) <= 0 || ::read(ends[0], first, sizeof first) <= 0) {
    fail("no byte came within 30 s");
  }
  say("began");
  // No POLLIN asked for: only the writer's going (POLLHUP) wakes us, with
  // what it wrote still unread in the pipe.
  pollfd closed{ends[0], 0, 0};
  const int ready = ::poll(&closed, 1, 60000);
  if (ready <= 0 || (closed.revents & POLLHUP) == 0) fail("the owner kept writing to us for 60 s");
  say("dropped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must end a write, not this process.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 4 && arguments[0] == "churn") {
    return churn(std::stod(arguments[1]), std::stod(arguments[2]), arguments[3]);
  }
  if (arguments.size() == 2 && arguments[0] == "snatch") return snatch(arguments[1]);
  if (arguments.size() == 2 && arguments[0] == "stall-reader") return stallReader(arguments[1]);
  fail("usage: churn SECONDS RATE FINAL | snatch TEXT | stall-reader TYPE");
}
