#pragma once

// The test's own data-control client, in the protocol the helper would use
// (ext-data-control where offered): sees the selections without the helper's
// code (but for the protocol table), and waits for a new selection as the handshake with owners
// such as wl-copy that announce nothing themselves.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct wl_display;
struct wl_proxy;
struct wl_seat;

namespace vesk::testing {

class WaylandTestClient {
 public:
  explicit WaylandTestClient(const std::string& socket);
  ~WaylandTestClient();
  WaylandTestClient(const WaylandTestClient&) = delete;
  WaylandTestClient& operator=(const WaylandTestClient&) = delete;

  // How many times each selection has been announced so far.
  std::int64_t announcements(bool primary) const { return primary ? primary_ : regular_; }

  // For each announcement so far, in order, whether the selection held an
  // offer (false: it was emptied).
  const std::vector<bool>& held(bool primary) const { return primary ? primaryHeld_ : regularHeld_; }

  // Waits until the selection has been announced more than `seen` times;
  // false when that does not happen in `patience` (a safety net).
  bool awaitAnnouncement(bool primary, std::int64_t seen,
                         std::chrono::milliseconds patience = std::chrono::seconds(30));

  // Takes in every event the compositor sent before now (a round trip).
  void sync();

  // Empties the selection, as a client that clears it does; done once the
  // compositor has it.
  void clear(bool primary);

  // Handlers.
  void announced(bool primary, bool held) {
    ++(primary ? primary_ : regular_);
    (primary ? primaryHeld_ : regularHeld_).push_back(held);
  }
  void introduced(wl_proxy* offer) { offers_.push_back(offer); }

 private:
  wl_display* display_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* device_ = nullptr;
  std::vector<wl_proxy*> offers_;
  std::int64_t regular_ = 0;
  std::int64_t primary_ = 0;
  std::vector<bool> regularHeld_;
  std::vector<bool> primaryHeld_;
};

}  // namespace vesk::testing
