#include "X11SelectionTransfer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Pasteboard.h"
#include "posix/AnswerReservation.h"
#include "ReservedTargets.h"
#include "X11Atoms.h"

namespace vesk::platform::x11 {
namespace {

// The property on our window that every answer is asked into.
constexpr std::string_view kPropertyName = "_VESK_CLIPBOARD_SNAPSHOT";

std::uint32_t valueLength(const xcb_get_property_reply_t& reply) {
  return static_cast<std::uint32_t>(xcb_get_property_value_length(&reply));
}

// Appends a piece, growing the buffer at most to the budget: the budget is
// the most an answer can hold, so it bounds what we reserve.
void append(Bytes& bytes, const xcb_get_property_reply_t& piece, std::uint64_t budget) {
  const std::uint32_t length = valueLength(piece);
  if (length == 0) return;
  const std::uint64_t needed = bytes.size() + length;
  if (needed > bytes.capacity()) {
    try {
      reserveForAnswer(bytes, std::min(budget, std::max<std::uint64_t>(needed, 2 * bytes.capacity())));
    } catch (const std::bad_alloc&) {
      reserveForAnswer(bytes, needed);  // address space is short: just what this piece needs
    }
  }
  const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(&piece));
  bytes.insert(bytes.end(), value, value + length);
}

// Owners often announce nothing useful (xclip announces 0, a hostile one
// anything up to 4 GiB), so the room is reserved for the budget, not for the
// announcement.
void reserveForIncrementalAnswer(Bytes& bytes, std::uint64_t budget) {
  reserveForUnknownAnswer(bytes, budget, kPieceBytes);
}

}  // namespace

X11SelectionTransfer::X11SelectionTransfer(X11Connection& connection, xcb_atom_t selection)
    : connection_(connection),
      selection_(selection),
      property_(internAtom(connection, kPropertyName)),
      // Owners often intern INCR only when they first need it, so it may not
      // exist yet; it must be recognized all the same.
      incr_(connection.protocolAtoms().interned(kIncr)),
      window_(createPropertyWindow(connection)),
      timestamp_(takeServerTimestamp()) {}

xcb_timestamp_t X11SelectionTransfer::takeServerTimestamp() {
  const std::optional<xcb_timestamp_t> time = takeServerTime(connection_, window_, property_);
  if (!time) throw ClipboardUnavailable("the X server did not report a property change on our own window");
  // The append left the property behind, empty; answers are asked into it.
  xcb_delete_property(connection_.xcb(), window_, property_);
  return *time;
}

std::optional<xcb_selection_notify_event_t> X11SelectionTransfer::awaitSelectionNotify(xcb_atom_t target) {
  const Deadline deadline = connection_.answerDeadline();
  while (const XcbEvent event = connection_.nextEvent(deadline)) {
    if (eventType(*event) != XCB_SELECTION_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
    if (notify.requestor == window_ && notify.selection == selection_ && notify.target == target) return notify;
  }
  return std::nullopt;
}

bool X11SelectionTransfer::awaitNewChunk(xcb_atom_t property) {
  const Deadline deadline = connection_.answerDeadline();
  while (const XcbEvent event = connection_.nextEvent(deadline)) {
    if (eventType(*event) != XCB_PROPERTY_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify.window == window_ && notify.atom == property && notify.state == XCB_PROPERTY_NEW_VALUE) return true;
  }
  return false;
}

XcbPointer<xcb_get_property_reply_t> X11SelectionTransfer::getProperty(xcb_atom_t property, std::uint32_t offsetBytes,
                                                                       std::uint64_t room, bool deleteWhenRead) {
  // One byte beyond the room is enough to learn that the data does not fit;
  // lengths and offsets go in 32-bit units.
  const std::uint64_t wanted = std::min<std::uint64_t>(room + 1, kPieceBytes);
  const auto lengthUnits = static_cast<std::uint32_t>((wanted + 3) / 4);
  const auto cookie = xcb_get_property(connection_.xcb(), deleteWhenRead ? 1 : 0, window_, property,
                                       XCB_GET_PROPERTY_TYPE_ANY, offsetBytes / 4, lengthUnits);
  return connection_.awaitReply<xcb_get_property_reply_t>(cookie.sequence);
}

SelectionAnswer X11SelectionTransfer::convert(xcb_atom_t target, std::int64_t budget) {
  if (ownerStoppedAnswering_) return {SelectionAnswer::Status::unanswered, {}, 0};
  if (target == XCB_ATOM_NONE) return {SelectionAnswer::Status::refused, {}, 0};
  xcb_convert_selection(connection_.xcb(), window_, selection_, target, property_, timestamp_);
  const std::optional<xcb_selection_notify_event_t> notify = awaitSelectionNotify(target);
  if (!notify) {
    abandon(true);
    return {SelectionAnswer::Status::unanswered, {}, 0};
  }
  if (notify->property == XCB_ATOM_NONE) return {SelectionAnswer::Status::refused, {}, 0};
  return readProperty(notify->property, static_cast<std::uint64_t>(std::max<std::int64_t>(budget, 0)));
}

SelectionAnswer X11SelectionTransfer::readProperty(xcb_atom_t property, std::uint64_t budget) {
  const auto first = getProperty(property, 0, budget, false);
  // The owner said yes but left nothing there: no data after all.
  if (!first || first->type == XCB_ATOM_NONE) return {SelectionAnswer::Status::refused, {}, 0};
  if (incr_ != XCB_ATOM_NONE && first->type == incr_) return readIncrementally(property, *first, budget);

  // The whole answer sits in the property already; its size is known from
  // the first piece, before anything beyond the budget is fetched.
  SelectionAnswer answer{SelectionAnswer::Status::present, {}, first->format};
  if (std::uint64_t{valueLength(*first)} + first->bytes_after > budget) {
    xcb_delete_property(connection_.xcb(), window_, property);
    return {SelectionAnswer::Status::overBudget, {}, 0};
  }
  reserveForAnswer(answer.bytes, std::uint64_t{valueLength(*first)} + first->bytes_after);
  append(answer.bytes, *first, budget);
  std::uint32_t remaining = first->bytes_after;
  while (remaining > 0) {
    const auto piece =
        getProperty(property, static_cast<std::uint32_t>(answer.bytes.size()), budget - answer.bytes.size(), false);
    // Taken away or cut short under us by a misbehaving owner: no answer.
    if (!piece || piece->type == XCB_ATOM_NONE || valueLength(*piece) == 0) {
      xcb_delete_property(connection_.xcb(), window_, property);
      return {SelectionAnswer::Status::refused, {}, 0};
    }
    if (answer.bytes.size() + valueLength(*piece) + piece->bytes_after > budget) {
      xcb_delete_property(connection_.xcb(), window_, property);
      return {SelectionAnswer::Status::overBudget, {}, 0};
    }
    append(answer.bytes, *piece, budget);
    remaining = piece->bytes_after;
  }
  xcb_delete_property(connection_.xcb(), window_, property);
  connection_.flush();
  return answer;
}

SelectionAnswer X11SelectionTransfer::readIncrementally(xcb_atom_t property,
                                                        const xcb_get_property_reply_t& announcement,
                                                        std::uint64_t budget) {
  // The announced size is a lower bound; one larger than the budget ends the
  // transfer before it starts.
  std::uint32_t announced = 0;
  if (announcement.format == 32 && valueLength(announcement) >= 4) {
    std::memcpy(&announced, xcb_get_property_value(&announcement), sizeof announced);
  }
  if (announced > budget) return refuseIncrementally(property);

  SelectionAnswer answer{SelectionAnswer::Status::present, {}, 0};
  reserveForIncrementalAnswer(answer.bytes, budget);
  // Deleting the announcement asks for the first chunk; deleting each chunk
  // (by reading its last piece) asks for the next.
  xcb_delete_property(connection_.xcb(), window_, property);
  for (;;) {
    if (!awaitNewChunk(property)) {
      abandon(true);
      return {SelectionAnswer::Status::unanswered, {}, 0};
    }
    std::uint32_t offset = 0;
    bool chunkTaken = false;
    while (!chunkTaken) {
      const auto piece = getProperty(property, offset, budget - answer.bytes.size(), true);
      // A notification for a chunk already taken in along with an earlier one.
      if (!piece || piece->type == XCB_ATOM_NONE) break;
      const std::uint32_t length = valueLength(*piece);
      answer.format = piece->format;
      // The zero-length chunk ends the transfer (and reading it deleted it).
      if (offset == 0 && length == 0 && piece->bytes_after == 0) {
        settle(answer.bytes);
        return answer;
      }
      if (answer.bytes.size() + length + piece->bytes_after > budget) {
        // What was taken in goes before the rest is waited for.
        Bytes().swap(answer.bytes);
        return refuseIncrementally(property);
      }
      append(answer.bytes, *piece, budget);
      offset += length;
      chunkTaken = piece->bytes_after == 0 || length == 0;
    }
  }
}

SelectionAnswer X11SelectionTransfer::refuseIncrementally(xcb_atom_t property) {
  // An owner that stalls here has stopped answering as surely as in any
  // other wait; the answer is too long all the same.
  if (!drain(property)) abandon(true);
  return {SelectionAnswer::Status::overBudget, {}, 0};
}

bool X11SelectionTransfer::drain(xcb_atom_t property) {
  // The ICCCM has no way to cancel a chunked transfer, and many owners
  // (xclip among them) wait for the next deletion for good, serving nobody
  // else meanwhile. So each chunk is deleted unread as it comes, down to the
  // empty one that ends the transfer. The property is looked at before it is
  // deleted, never deleted blindly: the chunk there may be the end already.
  try {
    for (;;) {
      // A read of no data tells whether a chunk is there and whether it is
      // empty without moving it; an empty one, the end, is deleted by that
      // read itself.
      const auto chunk = connection_.awaitReply<xcb_get_property_reply_t>(
          xcb_get_property(connection_.xcb(), 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0).sequence);
      if (chunk && chunk->type != XCB_ATOM_NONE) {
        if (chunk->bytes_after == 0) return true;
        xcb_delete_property(connection_.xcb(), window_, property);
      }
      // Nothing there is a chunk already deleted (its notification may still
      // be on its way): the next one is waited for either way.
      if (!awaitNewChunk(property)) return false;
    }
  } catch (const ClipboardUnavailable&) {
    // A reply cut short by the run's deadline ends the drain, not the read:
    // the answer is known to be too long already.
    if (!connection_.runDeadlinePassed()) throw;
    return false;
  }
}

void X11SelectionTransfer::abandon(bool ownerStoppedAnswering) {
  if (ownerStoppedAnswering) ownerStoppedAnswering_ = true;
  window_ = createPropertyWindow(connection_);
}

}  // namespace vesk::platform::x11
