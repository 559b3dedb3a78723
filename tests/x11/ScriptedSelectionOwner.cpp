// A selection owner for the tests, scripted by its command line:
//
//   vesk_scripted_owner --selection NAME [--chunk BYTES] [--targets-list A,B,...]
//                       [--answer-delay-ms N] [--chunk-delay-ms N]
//                       [--long-name-targets LENGTH:COUNT]
//                       [--on TARGET=EFFECT]... TARGET=ACTION...
//
// Each TARGET=ACTION says how a request for TARGET is answered:
//   text:STRING      STRING's bytes, format 8
//   hex:HEX          the bytes HEX spells, format 8
//   format16:HEX     the same bytes sent as 16-bit items
//   format32:HEX     the same bytes sent as 32-bit items
//   empty            zero bytes
//   refuse           no data (property None)
//   silent           no answer at all, ever
//   pattern:SIZE     SIZE bytes of the test pattern in one property
//   incr:SIZE        SIZE bytes of the test pattern in INCR chunks, size announced
//   incr-unannounced:SIZE   the same, announcing 0 (the size is only a lower bound)
//   incr-stall:SIZE  announces SIZE, sends the first chunk, then nothing more
//   incr-overannounced:SIZE  announces 0xFFFFFFFE, then sends only SIZE bytes
// --answer-delay-ms delays every answer to a target other than TARGETS and
// TIMESTAMP; --chunk-delay-ms delays every chunk of an INCR transfer (the
// owner of a slow network share, or a hostile one, each wait short of the
// requestor's timeout).
// --long-name-targets lists, after TARGETS and TIMESTAMP, one target whose
// name is LENGTH bytes long COUNT times over (asking for it is refused), and
// logs it as "<LENGTH bytes>".
// TARGETS and TIMESTAMP are answered as usual (TARGETS lists TARGETS, TIMESTAMP
// and every rule's target in order) unless a rule names them; --targets-list
// replaces the list ("0" stands for atom None).
//
// --on TARGET=EFFECT acts on the first request for TARGET:
//   retake           take the selection again (same window, new time), print
//                    "retook TIMESTAMP", then answer
//   handover         another client takes the selection and answers everything
//                    from then on; this one still answers the request
//   quit             leave before answering: close the owning connection, and
//                    once the server has seen it go, answer from a second
//                    connection and exit (so the change always reaches the
//                    requestor before the answer does)
//   kill-requestor   close the requestor's connection instead of answering
//
// Prints "ready WINDOW TIMESTAMP" once it owns the selection, then
// "request TARGET" for every request, before acting on it, and "finished
// TARGET" when an INCR transfer has been taken to its end, before the empty
// chunk that ends it goes out (so a requestor that saw that chunk has been
// reported). Names are UTF-8 on the command line and Latin-1 on the wire.

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ClientOutput.h"
#include "Pattern.h"

namespace {

struct Rule {
  std::string target;
  std::string action;
  std::string argument;
};

struct Script {
  std::string selection;
  std::uint32_t chunk = 64 * 1024;
  std::chrono::milliseconds answerDelay{0};
  std::chrono::milliseconds chunkDelay{0};
  std::optional<std::vector<std::string>> targetsList;
  std::size_t longNameLength = 0;
  std::size_t longNameCount = 0;
  std::vector<Rule> rules;
  std::map<std::string, std::string> effects;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "vesk_scripted_owner: %s\n", message.c_str());
  std::exit(2);
}

using vesk::testing::say;

// Only what the tests use: ASCII and the two-byte forms of U+0080 to U+00FF.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(utf8[i]);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      fail("not a Latin-1 name: " + utf8);
    }
  }
  return out;
}

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) fail("odd hex length: " + hex);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

Script parse(int argc, char** argv) {
  Script script;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--selection" && hasValue) {
      script.selection = argv[++i];
    } else if (argument == "--chunk" && hasValue) {
      script.chunk = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    } else if (argument == "--answer-delay-ms" && hasValue) {
      script.answerDelay = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (argument == "--chunk-delay-ms" && hasValue) {
      script.chunkDelay = std::chrono::milliseconds(std::stoul(argv[++i]));
    } else if (argument == "--long-name-targets" && hasValue) {
      const std::string value = argv[++i];
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos) fail("--long-name-targets needs LENGTH:COUNT");
      script.longNameLength = std::stoul(value.substr(0, colon));
      script.longNameCount = std::stoul(value.substr(colon + 1));
    } else if (argument == "--targets-list" && hasValue) {
      script.targetsList = splitList(argv[++i]);
    } else if (argument == "--on" && hasValue) {
      const std::string effect = argv[++i];
      const std::size_t equals = effect.rfind('=');
      if (equals == std::string::npos) fail("--on needs TARGET=EFFECT");
      script.effects[effect.substr(0, equals)] = effect.substr(equals + 1);
    } else {
      // TARGET=ACTION[:ARGUMENT]; the target may itself hold '=' or ':'
      // only before the last '='.
      const std::size_t equals = argument.rfind('=');
      if (equals == std::string::npos || equals == 0) fail("not a rule: " + argument);
      Rule rule{argument.substr(0, equals), argument.substr(equals + 1), {}};
      if (const std::size_t colon = rule.action.find(':'); colon != std::string::npos) {
        rule.argument = rule.action.substr(colon + 1);
        rule.action.resize(colon);
      }
      script.rules.push_back(std::move(rule));
    }
  }
  if (script.selection.empty()) fail("--selection is required");
  return script;
}

using Clock = std::chrono::steady_clock;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

struct Transfer {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::string target;
  std::uint64_t size = 0;
  std::uint64_t sent = 0;
  bool stall = false;
};

class Owner;
// Every connection the loop serves; a handover adds one.
std::vector<std::unique_ptr<Owner>> owners;

class Owner {
 public:
  Owner(const Script& script, bool withEffects) : script_(script), withEffects_(withEffects) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) fail("cannot connect to the display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    selection_ = atom(script.selection);
    targetsAtom_ = atom("TARGETS");
    timestampAtom_ = atom("TIMESTAMP");
    incrAtom_ = atom("INCR");
    // Every name the script mentions, so that requests can be logged by name.
    for (const Rule& rule : script.rules) names_.emplace(rule.target, atom(rule.target));
    if (script.targetsList) {
      for (const std::string& target : *script.targetsList) names_.emplace(target, atom(target));
    }
    if (script.longNameLength > 0) {
      const std::string longName(script.longNameLength, 'x');
      names_.emplace("<" + std::to_string(longName.size()) + " bytes>", atom(longName));
    }
    names_.emplace("TARGETS", targetsAtom_);
    names_.emplace("TIMESTAMP", timestampAtom_);
    window_ = xcb_generate_id(connection_);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, 0, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &mask);
  }

  ~Owner() { xcb_disconnect(connection_); }

  int descriptor() const { return xcb_get_file_descriptor(connection_); }
  xcb_window_t window() const { return window_; }
  xcb_timestamp_t acquired() const { return acquired_; }

  // Takes the selection at a real server time and checks that it holds it.
  void takeSelection() {
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection_);
    for (;;) {
      xcb_generic_event_t* event = xcb_wait_for_event(connection_);
      if (event == nullptr) fail("connection lost while taking the selection");
      const bool isOurs = (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                          reinterpret_cast<xcb_property_notify_event_t*>(event)->window == window_;
      if (!isOurs) {
        deferred_.push_back(event);  // served once the selection is ours
        continue;
      }
      acquired_ = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
      std::free(event);
      break;
    }
    xcb_set_selection_owner(connection_, window_, selection_, acquired_);
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr),
        &std::free);
    if (!owner || owner->owner != window_) fail("could not take the selection");
  }

  // When the next delayed action is due; nullopt when none is waiting.
  std::optional<Clock::time_point> nextDue() const {
    if (scheduled_.empty()) return std::nullopt;
    return std::min_element(scheduled_.begin(), scheduled_.end(),
                            [](const auto& a, const auto& b) { return a.first < b.first; })
        ->first;
  }

  void runDueActions() {
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < scheduled_.size();) {
      if (scheduled_[i].first > now) {
        ++i;
        continue;
      }
      const std::function<void()> action = std::move(scheduled_[i].second);
      scheduled_.erase(scheduled_.begin() + static_cast<std::ptrdiff_t>(i));
      action();
    }
  }

  void serveAvailableEvents() {
    while (!deferred_.empty()) {
      xcb_generic_event_t* event = deferred_.front();
      deferred_.erase(deferred_.begin());
      handle(*event);
      std::free(event);
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      handle(*event);
      std::free(event);
    }
    if (xcb_connection_has_error(connection_) != 0) fail("connection lost");
  }

 private:
  xcb_atom_t atom(const std::string& utf8) {
    if (utf8 == "0") return XCB_ATOM_NONE;
    const std::string name = latin1(utf8);
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_,
                              xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                              nullptr),
        &std::free);
    if (!reply) fail("cannot intern " + utf8);
    return reply->atom;
  }

  std::string name(xcb_atom_t atom) {
    for (const auto& [text, known] : names_) {
      if (known == atom) return text;
    }
    const Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr), &std::free);
    if (!reply) return std::string("#").append(std::to_string(atom));
    std::string utf8;
    const char* text = xcb_get_atom_name_name(reply.get());
    for (int i = 0; i < xcb_get_atom_name_name_length(reply.get()); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        utf8.push_back(static_cast<char>(c));
      } else {
        utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return utf8;
  }

  void handle(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7F) {
      case XCB_SELECTION_REQUEST:
        request(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        break;
      case XCB_PROPERTY_NOTIFY:
        propertyChanged(reinterpret_cast<const xcb_property_notify_event_t&>(event));
        break;
      default:
        break;  // errors about requestors that went away, SelectionClear, ...
    }
  }

  void notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(connection_);
  }

  void put(const xcb_selection_request_event_t& request, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
           const std::vector<std::uint8_t>& bytes) {
    const std::size_t itemSize = format / 8;
    if (bytes.size() % itemSize != 0) fail("data does not fill whole items");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, type, format,
                        static_cast<std::uint32_t>(bytes.size() / itemSize), bytes.data());
    notify(request, property);
  }

  const Rule* ruleFor(const std::string& target) const {
    for (const Rule& rule : script_.rules) {
      if (rule.target == target) return &rule;
    }
    return nullptr;
  }

  std::vector<std::uint8_t> targetList() {
    std::vector<std::string> targets;
    if (script_.targetsList) {
      targets = *script_.targetsList;
    } else {
      targets = {"TARGETS", "TIMESTAMP"};
      for (const Rule& rule : script_.rules) {
        if (rule.target != "TARGETS" && rule.target != "TIMESTAMP") targets.push_back(rule.target);
      }
    }
    if (script_.longNameLength > 0) {
      targets = {"TARGETS", "TIMESTAMP"};
      targets.insert(targets.end(), script_.longNameCount, "<" + std::to_string(script_.longNameLength) + " bytes>");
    }
    std::vector<std::uint8_t> bytes;
    for (const std::string& target : targets) {
      const xcb_atom_t value = names_.contains(target) ? names_.at(target) : atom(target);
      const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
      bytes.insert(bytes.end(), raw, raw + sizeof value);
    }
    return bytes;
  }

  void request(const xcb_selection_request_event_t& request) {
    // Obsolete requestors name no property; the target then serves as one.
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    const std::string target = name(request.target);
    say("request " + target);

    std::string effect;
    if (withEffects_ && script_.effects.contains(target) && !effectsDone_.contains(target)) {
      effectsDone_.insert(target);
      effect = script_.effects.at(target);
    }
    if (effect == "kill-requestor") {
      xcb_kill_client(connection_, request.requestor);
      xcb_flush(connection_);
      return;
    }
    if (effect == "retake") {
      takeSelection();
      say("retook " + std::to_string(acquired_));
    }
    if (effect == "handover") {
      owners.push_back(std::make_unique<Owner>(script_, false));
      owners.back()->takeSelection();
    }
    if (effect == "quit") return quitThenAnswer(request, property, target);
    if (script_.answerDelay.count() > 0 && request.target != targetsAtom_ && request.target != timestampAtom_) {
      scheduled_.emplace_back(Clock::now() + script_.answerDelay,
                              [this, request, property, target] { answer(request, property, target); });
      return;
    }
    answer(request, property, target);
  }

  // The server handles one client's requests in order and queues events for
  // the requestor in that order: once this second connection has seen the
  // selection lose its owner, the requestor's change event is queued ahead of
  // anything this connection sends.
  [[noreturn]] void quitThenAnswer(const xcb_selection_request_event_t& request, xcb_atom_t property,
                                   const std::string& target) {
    xcb_connection_t* answerer = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(answerer) != 0) fail("cannot connect a second time");
    xcb_disconnect(connection_);
    for (;;) {
      const Reply<xcb_get_selection_owner_reply_t> owner(
          xcb_get_selection_owner_reply(answerer, xcb_get_selection_owner(answerer, selection_), nullptr), &std::free);
      if (!owner) fail("connection lost while waiting for the server to see us go");
      if (owner->owner != window_) break;
    }
    connection_ = answerer;
    answer(request, property, target);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    std::exit(0);
  }

  void answer(const xcb_selection_request_event_t& request, xcb_atom_t property, const std::string& target) {
    const Rule* rule = ruleFor(target);
    if (rule == nullptr) {
      if (request.target == targetsAtom_) return put(request, property, XCB_ATOM_ATOM, 32, targetList());
      if (request.target == timestampAtom_) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&acquired_);
        return put(request, property, XCB_ATOM_INTEGER, 32, std::vector<std::uint8_t>(raw, raw + sizeof acquired_));
      }
      return notify(request, XCB_ATOM_NONE);
    }
    const std::string& action = rule->action;
    const std::string& argument = rule->argument;
    if (action == "text") return put(request, property, request.target, 8, {argument.begin(), argument.end()});
    if (action == "hex") return put(request, property, request.target, 8, fromHex(argument));
    if (action == "format16") return put(request, property, request.target, 16, fromHex(argument));
    if (action == "format32") return put(request, property, request.target, 32, fromHex(argument));
    if (action == "empty") return put(request, property, request.target, 8, {});
    if (action == "refuse") return notify(request, XCB_ATOM_NONE);
    if (action == "silent") return;
    if (action == "pattern") {
      return put(request, property, request.target, 8, vesk::testing::patternBytes(0, std::stoull(argument)));
    }
    if (action == "incr" || action == "incr-unannounced" || action == "incr-stall" || action == "incr-overannounced") {
      return startIncremental(request, property, std::stoull(argument), action);
    }
    fail("unknown action: " + action);
  }

  void startIncremental(const xcb_selection_request_event_t& request, xcb_atom_t property, std::uint64_t size,
                        const std::string& action) {
    // The requestor's deletions ask for the chunks.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, request.requestor, XCB_CW_EVENT_MASK, &mask);
    transfers_[{request.requestor, property}] =
        Transfer{request.target, name(request.target), size, 0, action == "incr-stall"};
    const auto announced = static_cast<std::uint32_t>(action == "incr-unannounced"     ? 0
                                                      : action == "incr-overannounced" ? 0xFFFFFFFEu
                                                                                       : size);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, incrAtom_, 32, 1, &announced);
    notify(request, property);
  }

  void propertyChanged(const xcb_property_notify_event_t& change) {
    if (change.state != XCB_PROPERTY_DELETE) return;
    const auto found = transfers_.find({change.window, change.atom});
    if (found == transfers_.end()) return;
    Transfer& transfer = found->second;
    if (transfer.stall && transfer.sent > 0) return;
    if (script_.chunkDelay.count() > 0) {
      scheduled_.emplace_back(Clock::now() + script_.chunkDelay, [this, change] { sendChunk(change); });
      return;
    }
    sendChunk(change);
  }

  void sendChunk(const xcb_property_notify_event_t& change) {
    const auto found = transfers_.find({change.window, change.atom});
    if (found == transfers_.end()) return;
    Transfer& transfer = found->second;
    const std::uint64_t length = std::min<std::uint64_t>(script_.chunk, transfer.size - transfer.sent);
    const std::vector<std::uint8_t> chunk = vesk::testing::patternBytes(transfer.sent, length);
    if (length == 0) say("finished " + transfer.target);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, change.window, change.atom, transfer.type, 8,
                        static_cast<std::uint32_t>(length), chunk.data());
    xcb_flush(connection_);
    transfer.sent += length;
    // The zero-length chunk that ends the transfer has just gone out.
    if (length == 0) transfers_.erase(found);
  }

  const Script& script_;
  bool withEffects_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t targetsAtom_ = XCB_ATOM_NONE;
  xcb_atom_t timestampAtom_ = XCB_ATOM_NONE;
  xcb_atom_t incrAtom_ = XCB_ATOM_NONE;
  xcb_timestamp_t acquired_ = XCB_CURRENT_TIME;
  std::map<std::string, xcb_atom_t> names_;
  std::set<std::string> effectsDone_;
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;
  std::vector<xcb_generic_event_t*> deferred_;
  std::vector<std::pair<Clock::time_point, std::function<void()>>> scheduled_;
};

}  // namespace

int main(int argc, char** argv) {
  const Script script = parse(argc, argv);
  owners.push_back(std::make_unique<Owner>(script, true));
  owners.front()->takeSelection();
  say("ready " + std::to_string(owners.front()->window()) + " " + std::to_string(owners.front()->acquired()));
  for (;;) {
    std::vector<pollfd> descriptors;
    std::optional<Clock::time_point> due;
    for (const auto& owner : owners) {
      descriptors.push_back({owner->descriptor(), POLLIN, 0});
      if (const auto next = owner->nextDue(); next && (!due || *next < *due)) due = next;
    }
    int timeout = -1;
    if (due) {
      timeout = static_cast<int>(
          std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count()));
    }
    if (::poll(descriptors.data(), descriptors.size(), timeout) < 0 && errno != EINTR) fail("poll failed");
    for (std::size_t i = 0; i < owners.size(); ++i) owners[i]->runDueActions();
    // A handover may add an owner while serving; index, do not iterate.
    for (std::size_t i = 0; i < owners.size(); ++i) owners[i]->serveAvailableEvents();
  }
}
