#include "Restore.h"

#include <iostream>

#include "ClipboardOwner.h"
#include "ExitStatus.h"
#include "ServingLifetime.h"

namespace vesk::restore {
namespace {

void noteOwned(const RestoreRequest& request) {
  if (request.ownedNote) std::cerr << *request.ownedNote << std::endl;
}

}  // namespace

int restoreOnSystemClipboard(const RestoreRequest& request) {
  const bool clearing = request.offers.empty();
  try {
    const std::unique_ptr<platform::ClipboardOwner> owner = platform::makeSystemClipboardOwner(request.pasteboardName);
    // Every type is checked before anything is taken: a snapshot is restored
    // whole or not at all.
    for (const platform::OfferedType& offer : request.offers) {
      if (const auto problem = owner->whyNotOfferable(offer.type)) throw RestoreRefusal{EX_DATAERR, *problem};
    }
    const platform::FileDescriptor stop = cli::stopSignalDescriptor();
    if (clearing) {
      owner->clear();
      noteOwned(request);
      return 0;
    }
    owner->acquire(request.offers);
    noteOwned(request);
    if (!request.foreground) cli::detachFromCaller();
    // Another client took the clipboard, or we were asked to stop: either
    // is the ordinary end.
    owner->serve(stop.get());
    return 0;
  } catch (const platform::ClipboardNameRefused& refusal) {
    throw RestoreRefusal{EX_USAGE, refusal.what()};
  } catch (const platform::ClipboardNotTaken& refusal) {
    throw RestoreRefusal{
        EX_UNAVAILABLE, (clearing ? "cannot clear " : "cannot take ") + request.pasteboardName + ": " + refusal.what()};
  } catch (const platform::ClipboardUnavailable& error) {
    throw RestoreRefusal{EX_UNAVAILABLE, error.what()};
  }
}

}  // namespace vesk::restore
