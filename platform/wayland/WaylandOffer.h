#pragma once

// One data-control offer: what a selection holds, as the compositor
// announced it. Its MIME types arrive as events right after the offer itself,
// before the selection event that names it.

#include <memory>
#include <string>
#include <vector>

struct zwlr_data_control_offer_v1;

namespace vesk::platform::wayland {

class WaylandConnection;

class WaylandOffer {
 public:
  // Takes over `offer`, fresh from a data_offer event, and listens for its types.
  WaylandOffer(std::shared_ptr<WaylandConnection> connection, zwlr_data_control_offer_v1* offer);
  ~WaylandOffer();
  WaylandOffer(const WaylandOffer&) = delete;
  WaylandOffer& operator=(const WaylandOffer&) = delete;

  zwlr_data_control_offer_v1* proxy() const { return offer_; }

  // The MIME types in the order announced, repeats kept.
  const std::vector<std::string>& types() const { return types_; }

  // For the offer's event handler.
  void addType(const char* mimeType) { types_.emplace_back(mimeType); }

 private:
  // Kept so that the offer is destroyed before the connection goes.
  std::shared_ptr<WaylandConnection> connection_;
  zwlr_data_control_offer_v1* offer_;
  std::vector<std::string> types_;
};

}  // namespace vesk::platform::wayland
