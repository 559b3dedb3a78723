#include "X11Restore.h"

#include "Pasteboard.h"
#include "ServingLifetime.h"
#include "x11/X11Atoms.h"
#include "x11/X11Connection.h"
#include "x11/X11SelectionOwner.h"

namespace vesk::restore {

int restoreOnX11(const RestoreRequest& request) {
  namespace x11 = platform::x11;
  const auto selection = x11::latin1FromUtf8(request.pasteboardName);
  if (!selection || selection->empty()) {
    throw RestoreRefusal{kUsage, "an X11 selection name is Latin-1 text and not empty: " + request.pasteboardName};
  }
  std::vector<x11::OfferedType> types;
  for (const Offer& offer : request.offers) {
    if (const auto problem = x11::whyNotOfferable(offer.type)) {
      throw RestoreRefusal{kNotRestorable, "the type \"" + offer.type + "\" cannot be offered on X11: " + *problem};
    }
    types.push_back({*x11::latin1FromUtf8(offer.type), offer.data});
  }

  const platform::FileDescriptor stop = stopSignalDescriptor();
  try {
    // Serving has no end of its own; each wait is bounded by the answer deadline.
    x11::X11Connection connection(x11::Deadline::max());
    if (types.empty()) {
      if (!x11::clearSelection(connection, *selection)) {
        throw RestoreRefusal{kUnavailable, "cannot clear " + request.pasteboardName + ": another client holds it"};
      }
      return 0;
    }
    x11::X11SelectionOwner owner(connection, *selection, std::move(types), {});
    if (!owner.acquire()) {
      throw RestoreRefusal{kUnavailable, "cannot take " + request.pasteboardName + ": the ownership did not take"};
    }
    if (!request.foreground) detachFromCaller();
    owner.serve(stop.get());
    // Another client took the selection, or we were asked to stop: either
    // is the ordinary end.
    return 0;
  } catch (const platform::PasteboardUnavailable& error) {
    throw RestoreRefusal{kUnavailable, error.what()};
  }
}

}  // namespace vesk::restore
