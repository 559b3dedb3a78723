#pragma once

// The data-control protocols we speak, behind one table. They carry the same
// messages in the same order under other interface names, so a protocol is
// its four interfaces and the versions we handle; every request and event
// goes through the functions below, on plain proxies, and only the table
// names a protocol's generated code.

#include <cstdint>
#include <span>

struct wl_interface;
struct wl_proxy;
struct wl_seat;

namespace vesk::platform::wayland {

struct DataControlProtocol {
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
  // The highest version of the manager whose messages we handle, and the
  // first version that carries the primary selection.
  std::uint32_t highestVersion;
  std::uint32_t primarySince;
};

// Every protocol we speak, the preferred first.
std::span<const DataControlProtocol> dataControlProtocols();

// The requests, each sent as the proxy's own version. Those that make an
// object take its interface from `protocol`.
wl_proxy* createDataSource(const DataControlProtocol& protocol, wl_proxy* manager);
wl_proxy* getDataDevice(const DataControlProtocol& protocol, wl_proxy* manager, wl_seat* seat);
void destroyManager(wl_proxy* manager);
void setSelection(wl_proxy* device, wl_proxy* source);
void setPrimarySelection(wl_proxy* device, wl_proxy* source);
void destroyDevice(wl_proxy* device);
void offerType(wl_proxy* source, const char* mimeType);
void destroySource(wl_proxy* source);
void receive(wl_proxy* offer, const char* mimeType, int descriptor);
void destroyOffer(wl_proxy* offer);

// The events, laid out as the protocol orders them.
struct DataControlDeviceListener {
  void (*dataOffer)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*finished)(void* data, wl_proxy* device);
  void (*primarySelection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct DataControlSourceListener {
  void (*send)(void* data, wl_proxy* source, const char* mimeType, std::int32_t descriptor);
  void (*cancelled)(void* data, wl_proxy* source);
};
struct DataControlOfferListener {
  void (*offer)(void* data, wl_proxy* offer, const char* mimeType);
};
void addListener(wl_proxy* device, const DataControlDeviceListener& listener, void* data);
void addListener(wl_proxy* source, const DataControlSourceListener& listener, void* data);
void addListener(wl_proxy* offer, const DataControlOfferListener& listener, void* data);

}  // namespace vesk::platform::wayland
