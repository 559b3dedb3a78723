#pragma once

// An X display that accepts connections and never answers, as a remote
// display that has stopped responding does: a client connecting to it waits
// for the server's greeting for ever. It holds the helper for as long as a
// test needs, and tells the test which process connected.

#include <sys/types.h>

#include <string>

namespace vesk::testing {

class HangingDisplay {
 public:
  HangingDisplay();
  ~HangingDisplay();
  HangingDisplay(const HangingDisplay&) = delete;
  HangingDisplay& operator=(const HangingDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

  // Waits for a client to connect and gives its process id.
  pid_t awaitClient();

  // Waits until the client's connection closes, as it does when the client
  // dies; false if it stays open past a generous patience.
  bool awaitClientGone();

 private:
  std::string display_;
  std::string path_;
  int listeners_[2] = {-1, -1};  // the abstract socket and the file one
  int client_ = -1;
};

}  // namespace vesk::testing
