#pragma once

// How the X11 owner and watcher name a selection's holder: by its window,
// which the server reports with every change of hands and which no other
// client can hold at the same time.

#include <xcb/xcb.h>

#include <string>

namespace vesk::platform::x11 {

inline std::string holderName(xcb_window_t window) { return "x11 window " + std::to_string(window); }

}  // namespace vesk::platform::x11
