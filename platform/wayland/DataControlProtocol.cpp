/*
 * Sends the data-control requests and installs the event listeners on plain proxies, so that one
 * set of functions serves both protocols. This rests on the compile-time checks, which compare the
 * opcodes and listener sizes with the generated code of each protocol. Only the requests that make
 * an object take a table entry, because the new proxy needs its interface; the others work from
 * the proxy alone, which knows its version. Requests are buffered by libwayland until the
 * connection is flushed.
 */
#include "DataControlProtocol.h"

#include <wayland-client.h>

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace vesk::platform::wayland {
namespace {

// The standard ext-data-control first: it is where compositors are going
// (KDE Plasma 6.5 offers it alone), and one that offers both means it as the
// current one. Its version 1 carries what wlr-data-control's version 2 does,
// the primary selection included. Then wlr-data-control, which sway, other
// wlroots compositors and older KDE offer; its version 2 adds the primary
// selection.
const DataControlProtocol kProtocols[] = {
    {&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
     &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface, 1, 1},
    {&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
     &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface, 2, 2},
};

// Our listeners stand for the generated ones, entry for entry.
static_assert(sizeof(DataControlDeviceListener) == sizeof(zwlr_data_control_device_v1_listener));
// Equal sizes mean equally many entries, as each entry is one function pointer. The order of the
// entries is not compared, so it has to be kept by hand in the header.
static_assert(sizeof(DataControlSourceListener) == sizeof(zwlr_data_control_source_v1_listener));
static_assert(sizeof(DataControlOfferListener) == sizeof(zwlr_data_control_offer_v1_listener));
static_assert(sizeof(DataControlDeviceListener) == sizeof(ext_data_control_device_v1_listener));
static_assert(sizeof(DataControlSourceListener) == sizeof(ext_data_control_source_v1_listener));
static_assert(sizeof(DataControlOfferListener) == sizeof(ext_data_control_offer_v1_listener));

// The opcodes, the same in every protocol of the table.
enum ManagerRequest : std::uint32_t { kCreateDataSource = 0, kGetDataDevice = 1, kDestroyManager = 2 };
// In wlr-data-control the last of these exists only from version 2, so a caller compares the bound
// version with primarySince before sending it.
enum DeviceRequest : std::uint32_t { kSetSelection = 0, kDestroyDevice = 1, kSetPrimarySelection = 2 };
enum SourceRequest : std::uint32_t { kOffer = 0, kDestroySource = 1 };
enum OfferRequest : std::uint32_t { kReceive = 0, kDestroyOffer = 1 };
// Checked against each protocol's generated code.
#define VESK_SAME_OPCODES(PREFIX)                                                                                      \
  static_assert(PREFIX##_MANAGER_V1_CREATE_DATA_SOURCE == kCreateDataSource &&                                         \
                PREFIX##_MANAGER_V1_GET_DATA_DEVICE == kGetDataDevice &&                                               \
                PREFIX##_MANAGER_V1_DESTROY == kDestroyManager && PREFIX##_DEVICE_V1_SET_SELECTION == kSetSelection && \
                PREFIX##_DEVICE_V1_DESTROY == kDestroyDevice &&                                                        \
                PREFIX##_DEVICE_V1_SET_PRIMARY_SELECTION == kSetPrimarySelection &&                                    \
                PREFIX##_SOURCE_V1_OFFER == kOffer && PREFIX##_SOURCE_V1_DESTROY == kDestroySource &&                  \
                PREFIX##_OFFER_V1_RECEIVE == kReceive && PREFIX##_OFFER_V1_DESTROY == kDestroyOffer)
// A protocol added to the table needs its line here and its three size checks above, since the
// functions below use these opcodes for whichever protocol the proxy belongs to.
VESK_SAME_OPCODES(EXT_DATA_CONTROL);
VESK_SAME_OPCODES(ZWLR_DATA_CONTROL);
#undef VESK_SAME_OPCODES

// The flag makes libwayland free the proxy in the same call that queues the destructor request, so
// the pointer must not be used afterwards.
void destroy(wl_proxy* proxy, std::uint32_t opcode) {
  wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

// libwayland keeps the pointer to the listener and does not copy the entries, so the listener must
// outlive the proxy, and so must whatever `data` points to while events can still arrive.
template <typename Listener>
void listen(wl_proxy* proxy, const Listener& listener, void* data) {
  // libwayland calls the listener's entries by the events' opcodes.
  wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

}  // namespace

std::span<const DataControlProtocol> dataControlProtocols() { return kProtocols; }

// The trailing nullptr holds the place of the new object's id, which libwayland fills in. The
// source inherits the manager's version. Null when the proxy cannot be made.
wl_proxy* createDataSource(const DataControlProtocol& protocol, wl_proxy* manager) {
  return wl_proxy_marshal_flags(manager, kCreateDataSource, protocol.source, wl_proxy_get_version(manager), 0, nullptr);
}

wl_proxy* getDataDevice(const DataControlProtocol& protocol, wl_proxy* manager, wl_seat* seat) {
  return wl_proxy_marshal_flags(manager, kGetDataDevice, protocol.device, wl_proxy_get_version(manager), 0, nullptr,
                                seat);
}

void destroyManager(wl_proxy* manager) { destroy(manager, kDestroyManager); }

// A null source clears the selection.
void setSelection(wl_proxy* device, wl_proxy* source) {
  wl_proxy_marshal_flags(device, kSetSelection, nullptr, wl_proxy_get_version(device), 0, source);
}

void setPrimarySelection(wl_proxy* device, wl_proxy* source) {
  wl_proxy_marshal_flags(device, kSetPrimarySelection, nullptr, wl_proxy_get_version(device), 0, source);
}

void destroyDevice(wl_proxy* device) { destroy(device, kDestroyDevice); }

// Called once for each type, and before the source is given to setSelection or
// setPrimarySelection: the protocols treat a later offer as an error.
void offerType(wl_proxy* source, const char* mimeType) {
  wl_proxy_marshal_flags(source, kOffer, nullptr, wl_proxy_get_version(source), 0, mimeType);
}

void destroySource(wl_proxy* source) { destroy(source, kDestroySource); }

// libwayland sends a duplicate of the descriptor, so the caller still owns its own. For a pipe,
// the caller has to close its write end, or reading never reaches the end of the data.
void receive(wl_proxy* offer, const char* mimeType, int descriptor) {
  wl_proxy_marshal_flags(offer, kReceive, nullptr, wl_proxy_get_version(offer), 0, mimeType, descriptor);
}

void destroyOffer(wl_proxy* offer) { destroy(offer, kDestroyOffer); }

void addListener(wl_proxy* device, const DataControlDeviceListener& listener, void* data) {
  listen(device, listener, data);
}

void addListener(wl_proxy* source, const DataControlSourceListener& listener, void* data) {
  listen(source, listener, data);
}

// The compositor sends an offer's types right after introducing it, so this belongs in the
// dataOffer handler: events dispatched to a proxy without a listener are dropped.
void addListener(wl_proxy* offer, const DataControlOfferListener& listener, void* data) {
  listen(offer, listener, data);
}

}  // namespace vesk::platform::wayland
