/*
 * Maps the requested name to one of two Wayland selections, then either clears that selection or
 * takes it and serves the offered data. An unknown name is refused before the device is opened,
 * while a PasteboardUnavailable raised inside the try leaves as a RestoreRefusal with
 * kUnavailable.
 */
#include "WaylandRestore.h"

#include "Pasteboard.h"
#include "ServingLifetime.h"
#include "wayland/WaylandConnection.h"
#include "wayland/WaylandDataDevice.h"
#include "wayland/WaylandSelectionSource.h"

namespace vesk::restore {

int restoreOnWayland(std::shared_ptr<platform::wayland::WaylandConnection> connection,
                     const RestoreRequest& request) {
  namespace wayland = platform::wayland;
  wayland::Selection selection = wayland::Selection::regular;
  if (request.pasteboardName == "PRIMARY") {
    selection = wayland::Selection::primary;
  } else if (request.pasteboardName != "CLIPBOARD") {
    throw RestoreRefusal{kUsage, "a Wayland seat has two clipboards, CLIPBOARD and PRIMARY; there is no " +
                                     request.pasteboardName};
  }
  std::vector<wayland::OfferedMimeType> types;
  for (const Offer& offer : request.offers) types.push_back({offer.type, offer.data});

  // Declared outside the try, so the descriptor outlives the device and the source, and exists
  // before detachFromCaller runs.
  const platform::FileDescriptor stop = stopSignalDescriptor();
  try {
    wayland::WaylandDataDevice device(std::move(connection));
    if (types.empty()) {
      if (!wayland::clearSelection(device, selection)) {
        throw RestoreRefusal{kUnavailable, "cannot clear " + request.pasteboardName + ": it still holds an offer"};
      }
      return 0;
    }
    wayland::WaylandSelectionSource source(device, selection, std::move(types), {});
    if (!source.acquire()) {
      throw RestoreRefusal{kUnavailable, "cannot take " + request.pasteboardName + ": the compositor cancelled it"};
    }
    // Detaching waits until acquire has succeeded, so a failed take is raised while the caller is
    // still attached.
    if (!request.foreground) detachFromCaller();
    source.serve(stop.get());
    return 0;
  } catch (const platform::PasteboardUnavailable& error) {
    throw RestoreRefusal{kUnavailable, error.what()};
  }
}

}  // namespace vesk::restore
