#include "WaylandOffer.h"

#include "WaylandConnection.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace vesk::platform::wayland {
namespace {

void offered(void* data, zwlr_data_control_offer_v1*, const char* mimeType) {
  static_cast<WaylandOffer*>(data)->addType(mimeType);
}

const zwlr_data_control_offer_v1_listener kOfferListener{offered};

}  // namespace

WaylandOffer::WaylandOffer(std::shared_ptr<WaylandConnection> connection, zwlr_data_control_offer_v1* offer)
    : connection_(std::move(connection)), offer_(offer) {
  zwlr_data_control_offer_v1_add_listener(offer_, &kOfferListener, this);
}

WaylandOffer::~WaylandOffer() { zwlr_data_control_offer_v1_destroy(offer_); }

}  // namespace vesk::platform::wayland
