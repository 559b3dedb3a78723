#pragma once

// Waiting for a condition that another process brings about and that no event
// of ours tells: polled every 10 ms, with a deadline that is a safety net
// against a hung test, never a timing assertion.

#include <chrono>
#include <thread>

namespace vesk::testing {

// Waits until `ready` holds; false when it did not within `patience`.
template <typename Ready>
bool eventually(Ready&& ready, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vesk::testing
