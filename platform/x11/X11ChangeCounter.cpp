#include "X11ChangeCounter.h"

#include <xcb/xfixes.h>

#include "Pasteboard.h"
#include "posix/RunUniqueValue.h"
#include "X11Atoms.h"

namespace vesk::platform::x11 {

std::int64_t ownershipIdentity(xcb_window_t owner, std::uint32_t ownersTimestamp) {
  // Resource ids never use the top three bits.
  return static_cast<std::int64_t>((std::uint64_t{owner & 0x1FFFFFFFu} << 32) | ownersTimestamp);
}

X11ChangeCounter::X11ChangeCounter(X11Connection& connection, xcb_atom_t selection, std::string utf8Name)
    : connection_(connection), selection_(selection), utf8Name_(std::move(utf8Name)) {
  if (selection_ != XCB_ATOM_NONE) subscribe();
}

X11ChangeCounter::~X11ChangeCounter() { connection_.setEventObserver(nullptr); }

void X11ChangeCounter::subscribe() {
  firstXfixesEvent_ = startXfixesSelectionEvents(connection_, "changes cannot be detected");
  connection_.setEventObserver([this](const xcb_generic_event_t& event) {
    if (eventType(event) != firstXfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) return;
    const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
    if (notify.selection == selection_) ++changesSeen_;
  });
  xcb_xfixes_select_selection_input(connection_.xcb(), connection_.rootWindow(), selection_,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  connection_.flush();
}

std::int64_t X11ChangeCounter::reading(const std::function<std::optional<std::uint32_t>()>& askOwnersTimestamp) {
  if (!start_) {
    // Whatever changed before the owner is read is part of the ownership read.
    connection_.synchronize();
    changesSeen_ = 0;
    startOwner_ = selection_ == XCB_ATOM_NONE ? xcb_window_t{XCB_WINDOW_NONE} : selectionOwner(connection_, selection_);
    if (startOwner_ == XCB_WINDOW_NONE) {
      start_ = 0;
    } else if (const std::optional<std::uint32_t> time = askOwnersTimestamp()) {
      start_ = ownershipIdentity(startOwner_, *time);
    } else {
      // The window alone cannot tell one content from the next (an owner
      // may take the selection again with other data), so this run's value
      // must not be repeated by any other run.
      start_ = runUniqueValue();
    }
    return *start_;
  }

  xcb_window_t owner = XCB_WINDOW_NONE;
  if (selection_ != XCB_ATOM_NONE) {
    owner = selectionOwner(connection_, selection_);
    // Every event sent before this round trip has reached the observer.
    connection_.synchronize();
  } else if (const xcb_atom_t created = lookUpAtom(connection_, utf8Name_); created != XCB_ATOM_NONE) {
    // Someone created the name since; it changed if someone owns it now.
    owner = selectionOwner(connection_, created);
  }
  if (changesSeen_ == 0 && owner == startOwner_) return *start_;
  return -1 - changesSeen_;
}

}  // namespace vesk::platform::x11
