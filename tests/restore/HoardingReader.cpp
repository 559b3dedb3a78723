// A data-control reader that asks for a type over and over and reads none of
// its pipes, keeping every read end open, for the tests of a serving owner:
//
//   vesk_wayland_hoarding_reader TYPE COUNT [BATCH]
//
// It asks the selection of the compositor in WAYLAND_DISPLAY for TYPE COUNT
// times, each with a fresh pipe, prints "hoarding COUNT" once the compositor
// has taken every request (a round trip after the last), and then holds its
// pipes until it is ended. With BATCH, after every BATCH requests it waits
// until the owner has answered the last of them (bytes in its pipe, or the
// pipe closed): every owner falls behind a reader that asks faster than it
// can take the requests in, and the compositor disconnects a client that
// falls far behind, so the tests keep the flood to what an owner can queue.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "vesk_wayland_hoarding_reader: %s\n", message.c_str());
  std::exit(2);
}

struct Client {
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_offer_v1* selection = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto& client = *static_cast<Client*>(data);
  if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && client.manager == nullptr) {
    client.manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && client.seat == nullptr) {
    client.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener{global, globalRemove};

const zwlr_data_control_device_v1_listener kDeviceListener{
    .data_offer = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
    // The first selection is asked for to the end, even once it has gone.
    .selection =
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          auto& client = *static_cast<Client*>(data);
          if (client.selection == nullptr) client.selection = offer;
        },
    .finished = [](void*, zwlr_data_control_device_v1*) {},
    .primary_selection = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
};

void roundTrip(wl_display* display) {
  if (wl_display_roundtrip(display) < 0) fail("the compositor went away");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) fail("usage: vesk_wayland_hoarding_reader TYPE COUNT [BATCH]");
  const char* type = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const long batch = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
  // Every pipe's read end stays open: as many descriptors as we may have.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) fail("cannot connect to the compositor");
  Client client;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &client);
  roundTrip(display);
  if (client.manager == nullptr || client.seat == nullptr) fail("no data-control or no seat");
  zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(client.manager, client.seat);
  zwlr_data_control_device_v1_add_listener(device, &kDeviceListener, &client);
  roundTrip(display);
  if (client.selection == nullptr) fail("no selection");
  for (long i = 0; i < count; ++i) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail("pipe " + std::to_string(i) + ": " + std::strerror(errno));
    // libwayland sends its own copy of the write end.
    zwlr_data_control_offer_v1_receive(client.selection, type, ends[1]);
    ::close(ends[1]);
    // A round trip now and then keeps our requests from piling up unsent.
    if (i % 64 == 63) roundTrip(display);
    if (batch > 0 && i % batch == batch - 1) {
      roundTrip(display);
      // Seen, not read: the bytes stay in the pipe.
      pollfd answered{ends[0], POLLIN, 0};
      while (::poll(&answered, 1, -1) < 0 && errno == EINTR) {
      }
    }
  }
  roundTrip(display);
  std::printf("hoarding %ld\n", count);
  std::fflush(stdout);
  for (;;) ::pause();
}
