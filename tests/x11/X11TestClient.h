#pragma once

// The test's own X client: looks at atoms and selection owners without the
// helper's code, and waits for an owner change (XFIXES) as the handshake with
// owners such as xclip that announce nothing themselves.

#include <xcb/xcb.h>

#include <chrono>
#include <string>

namespace vesk::testing {

class X11TestClient {
 public:
  explicit X11TestClient(const std::string& display);
  ~X11TestClient();
  X11TestClient(const X11TestClient&) = delete;
  X11TestClient& operator=(const X11TestClient&) = delete;

  // Whether the server has an atom of this (Latin-1) name; creates none.
  bool atomExists(const std::string& latin1Name);

  xcb_window_t selectionOwner(const std::string& latin1Name);

  // From now on, changes of the selection's owner are reported to
  // awaitOwnerChange.
  void watchSelection(const std::string& latin1Name);

  // Waits for the next reported change; false when none comes in `patience`
  // (a safety net against a hung test).
  bool awaitOwnerChange(std::chrono::milliseconds patience = std::chrono::seconds(30));

 private:
  xcb_atom_t atom(const std::string& latin1Name, bool onlyIfExists);

  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::uint8_t firstXfixesEvent_ = 0;
};

}  // namespace vesk::testing
