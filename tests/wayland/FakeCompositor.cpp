// A Wayland server that is no compositor: it offers only the globals asked
// for, so that the helper meets a compositor without data-control (as
// GNOME's), one with data-control but no seat, one whose data-control device
// ends at once, one of protocol version 1, one that offers ext-data-control
// (which no compositor in Debian 12 does), and offers that no wlroots
// compositor would pass on (a type offered twice).
//
//   vesk_fake_compositor SOCKET-PATH [--seat] [--data-control VERSION]
//                        [--ext-data-control] [--refuse-wlr] [--finish]
//                        [--offer TYPE=TEXT]...
//
// --data-control announces wlr-data-control at VERSION, --ext-data-control
// ext-data-control (version 1); both may be given. --refuse-wlr: binding
// wlr-data-control is a protocol error, which ends the client's connection,
// so that a client that works shows it used ext. --finish: every
// data-control device is ended (`finished`) as soon as it is made, as when
// its seat goes away. --offer: the regular selection starts with one offer
// of these types, in order, and the server itself answers a request for TYPE
// with TEXT (the first one given for it). Without --offer the selections
// start empty.
//
// Clients' sources work as on a real compositor, with either protocol: a
// source set as a selection is offered to every device, types in the order
// and with the repeats it offered them; a request for one of them is passed
// to the source as `send`; the source replaced gets `cancelled`, and a
// request on an offer of a replaced selection is answered with nothing.
// Prints "ready" once it accepts clients.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ext-data-control-v1-server-protocol.h"
#include "wlr-data-control-unstable-v1-server-protocol.h"

namespace {

// A data-control protocol's interfaces and its first version with the
// primary selection.
struct Protocol {
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
  int primarySince;
};
const Protocol kExt{&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                    &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface, 1};
const Protocol kWlr{&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                    &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface, 2};

// The events, by opcode: the same in both protocols.
enum DeviceEvent : std::uint32_t { kDataOffer = 0, kSelection = 1, kFinished = 2, kPrimarySelection = 3 };
enum SourceEvent : std::uint32_t { kSend = 0, kCancelled = 1 };
enum OfferEvent : std::uint32_t { kOffer = 0 };
static_assert(EXT_DATA_CONTROL_DEVICE_V1_PRIMARY_SELECTION == kPrimarySelection &&
              ZWLR_DATA_CONTROL_DEVICE_V1_PRIMARY_SELECTION == kPrimarySelection &&
              EXT_DATA_CONTROL_DEVICE_V1_FINISHED == kFinished && ZWLR_DATA_CONTROL_DEVICE_V1_FINISHED == kFinished &&
              EXT_DATA_CONTROL_SOURCE_V1_CANCELLED == kCancelled &&
              ZWLR_DATA_CONTROL_SOURCE_V1_CANCELLED == kCancelled);

bool finishDevices = false;
bool refuseWlr = false;
// The types of the server's own offer, and their text.
std::vector<std::pair<std::string, std::string>> builtIn;

struct Source {
  wl_resource* resource;
  std::vector<std::string> types;
};

// What a selection holds: nothing, the server's own offer or a client's
// source. `generation` tells a replaced selection's offers from the current one's.
struct Held {
  bool builtIn = false;
  Source* source = nullptr;
  std::uint64_t generation = 0;
};
Held selections[2];  // regular, primary

struct Device {
  wl_resource* resource;
  const Protocol* protocol;
};
std::vector<Device> devices;

struct Offer {
  int selection;
  std::uint64_t generation;
};

void destroyResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

void receive(wl_client*, wl_resource* resource, const char* type, std::int32_t fd) {
  const auto& offer = *static_cast<Offer*>(wl_resource_get_user_data(resource));
  const Held& held = selections[offer.selection];
  if (held.generation == offer.generation && held.source != nullptr) {
    // libwayland sends a copy of the descriptor.
    wl_resource_post_event(held.source->resource, kSend, type, fd);
  } else if (held.generation == offer.generation && held.builtIn) {
    for (const auto& [name, text] : builtIn) {
      if (name != type) continue;
      if (::write(fd, text.data(), text.size()) < 0) break;
      break;
    }
  }
  ::close(fd);
}

// Both protocols carry the same requests in the same order, so one
// implementation serves both.
const struct zwlr_data_control_offer_v1_interface kOfferRequests { .receive = receive, .destroy = destroyResource, };
static_assert(sizeof kOfferRequests == sizeof(struct ext_data_control_offer_v1_interface));

// Tells `device` what selection `which` holds now.
void announce(const Device& device, int which) {
  const int version = wl_resource_get_version(device.resource);
  if (which == 1 && version < device.protocol->primarySince) return;
  const Held& held = selections[which];
  wl_resource* offer = nullptr;
  if (held.builtIn || held.source != nullptr) {
    offer = wl_resource_create(wl_resource_get_client(device.resource), device.protocol->offer, version, 0);
    wl_resource_set_implementation(offer, &kOfferRequests, new Offer{which, held.generation},
                                   [](wl_resource* r) { delete static_cast<Offer*>(wl_resource_get_user_data(r)); });
    wl_resource_post_event(device.resource, kDataOffer, offer);
    if (held.builtIn) {
      for (const auto& entry : builtIn) wl_resource_post_event(offer, kOffer, entry.first.c_str());
    } else {
      for (const std::string& type : held.source->types) wl_resource_post_event(offer, kOffer, type.c_str());
    }
  }
  wl_resource_post_event(device.resource, which == 0 ? kSelection : kPrimarySelection, offer);
}

// Makes `source` (or nothing) the selection `which` and tells every device
// but those of `quiet`, a client that is going away.
void hold(int which, Source* source, const wl_client* quiet = nullptr) {
  Held& held = selections[which];
  if (held.source != nullptr && held.source != source) wl_resource_post_event(held.source->resource, kCancelled);
  held = Held{false, source, held.generation + 1};
  for (const Device& device : devices) {
    if (wl_resource_get_client(device.resource) != quiet) announce(device, which);
  }
}

void offerType(wl_client*, wl_resource* resource, const char* type) {
  static_cast<Source*>(wl_resource_get_user_data(resource))->types.emplace_back(type);
}

const struct zwlr_data_control_source_v1_interface kSourceRequests { .offer = offerType, .destroy = destroyResource, };
static_assert(sizeof kSourceRequests == sizeof(struct ext_data_control_source_v1_interface));

void destroySource(wl_resource* resource) {
  auto* source = static_cast<Source*>(wl_resource_get_user_data(resource));
  for (int which = 0; which < 2; ++which) {
    if (selections[which].source == source) hold(which, nullptr, wl_resource_get_client(resource));
  }
  delete source;
}

Source* sourceOf(wl_resource* resource) {
  return resource == nullptr ? nullptr : static_cast<Source*>(wl_resource_get_user_data(resource));
}

const struct zwlr_data_control_device_v1_interface kDeviceRequests {
  .set_selection = [](wl_client*, wl_resource*, wl_resource* source) { hold(0, sourceOf(source)); },
  .destroy = destroyResource,
  .set_primary_selection = [](wl_client*, wl_resource*, wl_resource* source) { hold(1, sourceOf(source)); },
};
static_assert(sizeof kDeviceRequests == sizeof(struct ext_data_control_device_v1_interface));

void destroyDevice(wl_resource* resource) {
  std::erase_if(devices, [&](const Device& device) { return device.resource == resource; });
}

const Protocol& protocolOf(wl_resource* manager) {
  return *static_cast<const Protocol*>(wl_resource_get_user_data(manager));
}

void createDataSource(wl_client* client, wl_resource* manager, std::uint32_t id) {
  wl_resource* resource = wl_resource_create(client, protocolOf(manager).source, wl_resource_get_version(manager), id);
  wl_resource_set_implementation(resource, &kSourceRequests, new Source{resource, {}}, destroySource);
}

void getDataDevice(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
  const Protocol& protocol = protocolOf(manager);
  wl_resource* resource = wl_resource_create(client, protocol.device, wl_resource_get_version(manager), id);
  if (finishDevices) {
    wl_resource_set_implementation(resource, &kDeviceRequests, nullptr, nullptr);
    wl_resource_post_event(resource, kFinished);
    return;
  }
  wl_resource_set_implementation(resource, &kDeviceRequests, nullptr, destroyDevice);
  devices.push_back({resource, &protocol});
  announce(devices.back(), 0);
  announce(devices.back(), 1);
}

const struct zwlr_data_control_manager_v1_interface kManagerRequests {
  .create_data_source = createDataSource, .get_data_device = getDataDevice, .destroy = destroyResource,
};
static_assert(sizeof kManagerRequests == sizeof(struct ext_data_control_manager_v1_interface));

void bindManager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
  const auto& protocol = *static_cast<const Protocol*>(data);
  wl_resource* manager = wl_resource_create(client, protocol.manager, static_cast<int>(version), id);
  wl_resource_set_implementation(manager, &kManagerRequests, data, nullptr);
  if (refuseWlr && &protocol == &kWlr) {
    wl_resource_post_error(manager, WL_DISPLAY_ERROR_INVALID_METHOD, "this server refuses wlr-data-control");
  }
}

const struct wl_seat_interface kSeatRequests {
  .get_pointer = [](wl_client*, wl_resource*, std::uint32_t) {},
  .get_keyboard = [](wl_client*, wl_resource*, std::uint32_t) {},
  .get_touch = [](wl_client*, wl_resource*, std::uint32_t) {}, .release = destroyResource,
};

void bindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(seat, &kSeatRequests, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: vesk_fake_compositor SOCKET-PATH [--seat] [--data-control VERSION] [--ext-data-control] "
                 "[--refuse-wlr] [--finish] [--offer TYPE=TEXT]...\n");
    return 2;
  }
  wl_display* display = wl_display_create();
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    // Version 2, which wl-paste asks for.
    if (option == "--seat") wl_global_create(display, &wl_seat_interface, 2, nullptr, bindSeat);
    if (option == "--data-control" && i + 1 < argc) {
      wl_global_create(display, kWlr.manager, std::stoi(argv[++i]), const_cast<Protocol*>(&kWlr), bindManager);
    }
    if (option == "--ext-data-control") {
      wl_global_create(display, kExt.manager, 1, const_cast<Protocol*>(&kExt), bindManager);
    }
    if (option == "--refuse-wlr") refuseWlr = true;
    if (option == "--finish") finishDevices = true;
    if (option == "--offer" && i + 1 < argc) {
      const std::string entry = argv[++i];
      const std::size_t equals = entry.find('=');
      builtIn.emplace_back(entry.substr(0, equals), equals == std::string::npos ? "" : entry.substr(equals + 1));
    }
  }
  selections[0].builtIn = !builtIn.empty();

  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening, 16) != 0 || wl_display_add_socket_fd(display, listening) != 0) {
    std::perror("vesk_fake_compositor");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  wl_display_run(display);
  return 0;
}
