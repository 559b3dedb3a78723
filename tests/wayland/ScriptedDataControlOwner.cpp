// A Wayland clipboard owner for the tests, scripted by its command line. It
// offers its data through data-control, as clipboard managers do, in the
// protocol the helper would use (ext-data-control where offered, else
// wlr-data-control):
//
//   vesk_wayland_scripted_owner [--primary] [--on TYPE=EFFECT]... TYPE=ACTION...
//
// It offers every TYPE in order, repeats kept (no TYPE at all: a selection
// with no types), and answers a request for TYPE by ACTION:
//   text:STRING     STRING's bytes
//   hex:HEX         the bytes HEX spells
//   empty           nothing: closes at once
//   pattern:SIZE    SIZE bytes of the test pattern
//   slow:SIZE       SIZE bytes of the pattern in 4 KiB pieces, each written
//                   only once the reader has taken the one before
//   never           keeps the descriptor open and writes nothing
//   forever         writes the pattern until the reader closes
//
// --on TYPE=EFFECT acts on the first request for TYPE, before answering it:
//   reselect        sets a new selection (the same script) and waits until
//                   the compositor has taken it, then answers
//
// --primary sets the primary selection instead of the regular one.
// Prints "ready" once the compositor has taken the selection, then
// "send TYPE" for every request, before acting on it.

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ClientOutput.h"
#include "Pattern.h"
#include "wayland/DataControlProtocol.h"

namespace {

namespace dc = vesk::platform::wayland;

struct Rule {
  std::string type;
  std::string action;
  std::string argument;
};

struct Script {
  bool primary = false;
  std::vector<Rule> rules;
  std::map<std::string, std::string> effects;
};

using vesk::testing::say;

[[noreturn]] void fail(const std::string& message) { vesk::testing::failAs("vesk_wayland_scripted_owner", message); }

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Script parse(int argc, char** argv) {
  Script script;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--primary") {
      script.primary = true;
    } else if (argument == "--on" && i + 1 < argc) {
      const std::string effect = argv[++i];
      const std::size_t equals = effect.find('=');
      if (equals == std::string::npos) fail("bad --on " + effect);
      script.effects[effect.substr(0, equals)] = effect.substr(equals + 1);
    } else {
      const std::size_t equals = argument.find('=');
      if (equals == std::string::npos) fail("bad rule " + argument);
      const std::string action = argument.substr(equals + 1);
      const std::size_t colon = action.find(':');
      script.rules.push_back({argument.substr(0, equals), action.substr(0, colon),
                              colon == std::string::npos ? "" : action.substr(colon + 1)});
    }
  }
  return script;
}

// Writes everything, waiting as a blocking writer would; false once the
// reader has gone.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Waits until the reader has taken everything written so far.
void awaitDrained(int fd) {
  int queued = 1;
  while (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) ::usleep(1000);
}

class Owner {
 public:
  explicit Owner(Script script) : script_(std::move(script)) {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) fail("cannot connect to the compositor");
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &kRegistryListener, this);
    wl_display_roundtrip(display_);
    const auto offered = std::find_if(managers_.begin(), managers_.end(), [](const Global& g) { return g.name != 0; });
    if (offered == managers_.end() || seat_ == nullptr) fail("the compositor offers no data-control or no seat");
    protocol_ = &dc::dataControlProtocols()[static_cast<std::size_t>(offered - managers_.begin())];
    manager_ = static_cast<wl_proxy*>(wl_registry_bind(registry, offered->name, protocol_->manager,
                                                       std::min(offered->version, protocol_->highestVersion)));
    device_ = dc::getDataDevice(*protocol_, manager_, seat_);
    select();
    say("ready");
  }

  void run() {
    while (wl_display_dispatch(display_) >= 0) {
      for (wl_proxy* source : replaced_) dc::destroySource(source);
      replaced_.clear();
    }
  }

 private:
  // Sets a new selection and waits until the compositor has taken it.
  void select() {
    wl_proxy* source = dc::createDataSource(*protocol_, manager_);
    dc::addListener(source, kSourceListener, this);
    for (const Rule& rule : script_.rules) dc::offerType(source, rule.type.c_str());
    if (script_.primary) {
      dc::setPrimarySelection(device_, source);
    } else {
      dc::setSelection(device_, source);
    }
    wl_display_roundtrip(display_);
  }

  void send(const std::string& type, int fd) {
    say("send " + type);
    if (const auto effect = script_.effects.find(type); effect != script_.effects.end()) {
      const std::string what = effect->second;
      script_.effects.erase(effect);
      if (what == "reselect") select();
    }
    const auto rule =
        std::find_if(script_.rules.begin(), script_.rules.end(), [&](const Rule& r) { return r.type == type; });
    if (rule == script_.rules.end()) {
      ::close(fd);
      return;
    }
    answer(*rule, fd);
  }

  void answer(const Rule& rule, int fd) {
    if (rule.action == "never") {
      held_.push_back(fd);
      return;
    }
    if (rule.action == "text") {
      writeAll(fd, reinterpret_cast<const std::uint8_t*>(rule.argument.data()), rule.argument.size());
    } else if (rule.action == "hex") {
      const auto bytes = fromHex(rule.argument);
      writeAll(fd, bytes.data(), bytes.size());
    } else if (rule.action == "pattern" || rule.action == "slow") {
      const std::uint64_t size = std::stoull(rule.argument);
      const std::uint64_t piece = rule.action == "slow" ? 4096 : 1 << 20;
      for (std::uint64_t offset = 0; offset < size; offset += piece) {
        const auto bytes = vesk::testing::patternBytes(offset, std::min(piece, size - offset));
        if (!writeAll(fd, bytes.data(), bytes.size())) break;
        if (rule.action == "slow") awaitDrained(fd);
      }
    } else if (rule.action == "forever") {
      for (std::uint64_t offset = 0;; offset += 65536) {
        const auto bytes = vesk::testing::patternBytes(offset, 65536);
        if (!writeAll(fd, bytes.data(), bytes.size())) break;
      }
    } else if (rule.action != "empty") {
      fail("unknown action " + rule.action);
    }
    ::close(fd);
  }

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto& owner = *static_cast<Owner*>(data);
    const auto protocols = dc::dataControlProtocols();
    for (std::size_t i = 0; i < protocols.size(); ++i) {
      if (std::strcmp(interface, protocols[i].manager->name) == 0 && owner.managers_[i].name == 0) {
        owner.managers_[i] = {name, version};
      }
    }
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && owner.seat_ == nullptr) {
      owner.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
  }
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener{global, globalRemove};

  static void sendEvent(void* data, wl_proxy*, const char* type, std::int32_t fd) {
    static_cast<Owner*>(data)->send(type, fd);
  }
  // Replaced by a newer selection, possibly while answering a request for
  // it: destroyed once that answer is done.
  static void cancelled(void* data, wl_proxy* source) { static_cast<Owner*>(data)->replaced_.push_back(source); }
  static constexpr dc::DataControlSourceListener kSourceListener{sendEvent, cancelled};

  // A data-control manager announced, by its protocol's place in the table.
  struct Global {
    std::uint32_t name = 0;
    std::uint32_t version = 0;
  };

  Script script_;
  wl_display* display_ = nullptr;
  std::vector<Global> managers_ = std::vector<Global>(dc::dataControlProtocols().size());
  const dc::DataControlProtocol* protocol_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_proxy* device_ = nullptr;
  std::vector<int> held_;
  std::vector<wl_proxy*> replaced_;
};

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must end a write, not this process.
  ::signal(SIGPIPE, SIG_IGN);
  Owner owner(parse(argc, argv));
  owner.run();
  return 0;
}
