#pragma once

// What a restore offers, and how it fails before serving.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vesk::restore {

struct Offer {
  std::string type;  // UTF-8, as the snapshot holds it
  std::span<const std::uint8_t> data;
};

struct RestoreRequest {
  std::string pasteboardName;
  std::vector<Offer> offers;  // empty: clear the clipboard
  bool foreground = false;
};

// The exit status and the one line for standard error.
struct RestoreRefusal {
  int status;
  std::string message;
};

inline constexpr int kUsage = 64;
inline constexpr int kNotRestorable = 65;
inline constexpr int kUnavailable = 69;

}  // namespace vesk::restore
