#pragma once

#include <stdexcept>

namespace vesk::platform {

// Raised by any operation of a backend, reading or owning, when the display
// server or compositor cannot be reached, or the connection to it is lost.
// The snapshot reader turns it into the "unavailable" failure; restore into
// its status 69.
class ClipboardUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vesk::platform
