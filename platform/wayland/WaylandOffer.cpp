#include "WaylandOffer.h"

#include "DataControlProtocol.h"
#include "WaylandConnection.h"

namespace vesk::platform::wayland {
namespace {

const DataControlOfferListener kOfferListener{
    .offer = [](void* data, wl_proxy*, const char* mimeType) { static_cast<WaylandOffer*>(data)->addType(mimeType); },
};

}  // namespace

WaylandOffer::WaylandOffer(std::shared_ptr<WaylandConnection> connection, wl_proxy* offer)
    : connection_(std::move(connection)), offer_(offer) {
  // Must precede the next dispatch, since libwayland discards events of a proxy without a
  // listener.
  addListener(offer_, kOfferListener, this);
}

WaylandOffer::~WaylandOffer() { destroyOffer(offer_); }

std::string holderName(const std::vector<std::string>& types) {
  // A MIME type holds no line break, so the list reads back one way only.
  std::string name = "wayland offer of";
  for (const std::string& type : types) name += "\n" + type;
  return name;
}

}  // namespace vesk::platform::wayland
