#pragma once

// Telling a compositor's own one-type clipboard keeper from a user's copy.
//
// When a native Wayland application exits, GNOME's mutter offers again, at
// once, one type of what it offered (text/plain;charset=utf-8 for text, one
// image type for an image), and its Xwayland bridge takes the X11 clipboard
// with it: from the same window that carried the application's copy, with
// no moment without an owner. A keeper on that X11 display never sees the
// owner go, and Wayland readers would get that one type. What the bridge
// offers then is a reduced form of what was just kept: one type of content
// (beside the legacy X11 names for the same text), each byte for byte as
// kept, fewer types than kept. A user's copy of the same text from another
// application offers more than that one type (text/plain beside it), and
// one that offered exactly the reduced form would lose nothing by getting
// the fuller content of the same bytes back.

#include "KeptCapture.h"

namespace vesk::keep {

// Whether `captured` is `kept` reduced as a compositor's keeper reduces it.
bool isReducedReoffer(const KeptItem& kept, const KeptItem& captured);

}  // namespace vesk::keep
