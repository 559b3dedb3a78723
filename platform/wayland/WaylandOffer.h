#pragma once

// One data-control offer: what a selection holds, as the compositor
// announced it. Its MIME types arrive as events right after the offer itself,
// before the selection event that names it.

#include <memory>
#include <string>
#include <vector>

struct wl_proxy;

namespace vesk::platform::wayland {

class WaylandConnection;

class WaylandOffer {
 public:
  // Takes over `offer`, fresh from a data_offer event, and listens for its types.
  WaylandOffer(std::shared_ptr<WaylandConnection> connection, wl_proxy* offer);
  ~WaylandOffer();
  WaylandOffer(const WaylandOffer&) = delete;
  WaylandOffer& operator=(const WaylandOffer&) = delete;

  wl_proxy* proxy() const { return offer_; }

  // The MIME types in the order announced, repeats kept.
  const std::vector<std::string>& types() const { return types_; }

  // For the offer's event handler.
  void addType(const char* mimeType) { types_.emplace_back(mimeType); }

 private:
  // Kept so that the offer is destroyed before the connection goes.
  std::shared_ptr<WaylandConnection> connection_;
  wl_proxy* offer_;
  std::vector<std::string> types_;
};

// How the selection's holder is named (ClipboardChange::holder): by the types
// it offers, in order, since a compositor tells its clients nothing else of
// who set the selection.
std::string holderName(const std::vector<std::string>& types);

}  // namespace vesk::platform::wayland
