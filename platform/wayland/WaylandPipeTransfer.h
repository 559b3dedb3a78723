#pragma once

// Taking in an offer's data for one MIME type: the compositor hands the
// owner the write end of a pipe of ours, the owner writes the data and closes
// it. There is no size announcement, so the data is read until end of file,
// and the transfer stops as soon as more than the caller's budget has come.

#include <cstdint>
#include <string>

#include "Bytes.h"

struct wl_proxy;

namespace vesk::platform::wayland {

class WaylandConnection;

struct OfferAnswer {
  enum class Status {
    present,     // `bytes` holds everything the owner wrote, possibly nothing
    stalled,     // the owner wrote nothing for an answer deadline
    overBudget,  // more than the budget came; `bytes` is empty
    failed,      // the pipe could not be made or read
  };
  Status status = Status::failed;
  Bytes bytes;
};

// Asks `offer` for `mimeType` and reads the answer while dispatching the
// compositor's events. Every piece of data starts the answer deadline anew.
// Holds at most the budget plus one byte of data: address space for that
// much is reserved up front, but pages are taken only as data arrives. Raises
// ClipboardUnavailable when the compositor goes away.
OfferAnswer receiveOffer(WaylandConnection& connection, wl_proxy* offer, const std::string& mimeType,
                         std::int64_t budget);

}  // namespace vesk::platform::wayland
