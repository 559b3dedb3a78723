#pragma once

#include <chrono>

namespace vesk::platform {

// How long any single answer may take, on every backend: the display
// server's reply to a request, the clipboard owner's answer to a request for
// data, or the next piece of data once a transfer has started (any progress
// starts the wait anew). Five seconds, the selection timeout of Xt and Qt.
inline constexpr std::chrono::seconds kAnswerTimeout{5};

}  // namespace vesk::platform
