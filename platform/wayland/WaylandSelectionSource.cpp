#include "WaylandSelectionSource.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Pasteboard.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace vesk::platform::wayland {
namespace {

WaylandSelectionSource& sourceOf(void* data) { return *static_cast<WaylandSelectionSource*>(data); }

const zwlr_data_control_source_v1_listener kSourceListener{
    .send = [](void* data, zwlr_data_control_source_v1*, const char* mimeType,
               std::int32_t descriptor) { sourceOf(data).send(mimeType, descriptor); },
    .cancelled = [](void* data, zwlr_data_control_source_v1*) { sourceOf(data).cancel(); },
};

// A larger pipe means fewer wake-ups per megabyte; where the system refuses,
// the default serves as well, only slower.
constexpr int kPipeBytes = 1 << 20;

void setSelection(WaylandDataDevice& device, Selection selection, zwlr_data_control_source_v1* source) {
  if (selection == Selection::primary) {
    zwlr_data_control_device_v1_set_primary_selection(device.device(), source);
  } else {
    zwlr_data_control_device_v1_set_selection(device.device(), source);
  }
}

void requirePrimary(const WaylandDataDevice& device, Selection selection) {
  if (selection == Selection::primary && !device.hasPrimarySelection()) {
    throw ClipboardUnavailable("the Wayland compositor's data-control has no primary selection");
  }
}

}  // namespace

}  // namespace vesk::platform::wayland

namespace vesk::platform {

std::unique_ptr<ClipboardOwner> makeWaylandClipboardOwner(std::shared_ptr<wayland::WaylandConnection> connection,
                                                          const std::string& name) {
  wayland::Selection selection = wayland::Selection::regular;
  if (name == "PRIMARY") {
    selection = wayland::Selection::primary;
  } else if (name != "CLIPBOARD") {
    throw ClipboardNameRefused("a Wayland seat has two clipboards, CLIPBOARD and PRIMARY; there is no " + name);
  }
  return std::make_unique<wayland::WaylandSelectionSource>(std::move(connection), selection,
                                                           wayland::WaylandSelectionSource::Options{});
}

}  // namespace vesk::platform

namespace vesk::platform::wayland {

WaylandSelectionSource::WaylandSelectionSource(std::shared_ptr<WaylandConnection> connection, Selection selection,
                                               Options options)
    : device_(std::move(connection)), connection_(device_.connection()), selection_(selection), options_(options) {}

WaylandSelectionSource::~WaylandSelectionSource() {
  if (source_ == nullptr) return;
  zwlr_data_control_source_v1_destroy(source_);
  wl_display_flush(connection_.display());
}

void WaylandSelectionSource::clear() {
  requirePrimary(device_, selection_);
  setSelection(device_, selection_, nullptr);
  connection_.roundTrip();
  if (device_.current(selection_) != nullptr) throw ClipboardNotTaken("it still holds an offer");
}

void WaylandSelectionSource::acquire(std::vector<OfferedType> types) {
  // Offered in order, repeats kept as the snapshot holds them; a request
  // for a repeated type finds its first bytes.
  requirePrimary(device_, selection_);
  types_ = std::move(types);
  source_ = zwlr_data_control_manager_v1_create_data_source(device_.manager());
  if (source_ == nullptr) throw ClipboardUnavailable("the data-control source could not be made");
  zwlr_data_control_source_v1_add_listener(source_, &kSourceListener, this);
  for (const OfferedType& type : types_) zwlr_data_control_source_v1_offer(source_, type.type.c_str());
  setSelection(device_, selection_, source_);
  connection_.roundTrip();
  if (cancelled_) throw ClipboardNotTaken("the compositor cancelled it");
}

void WaylandSelectionSource::send(const char* mimeType, int descriptor) {
  FileDescriptor pipe(descriptor);
  const auto offered = std::find_if(types_.begin(), types_.end(),
                                    [&](const OfferedType& type) { return type.type == mimeType; });
  // Closing the pipe unanswered tells a reader asking for anything else.
  if (offered == types_.end()) return;
  const int flags = ::fcntl(pipe.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
  ::fcntl(pipe.get(), F_SETPIPE_SZ, kPipeBytes);
  writers_.push_back({std::move(pipe), offered->data, 0, Clock::now() + options_.writeTimeout});
}

bool WaylandSelectionSource::writeSome(Writer& writer) {
  while (writer.written < writer.data.size()) {
    const ssize_t n = ::write(writer.pipe.get(), writer.data.data() + writer.written, writer.data.size() - writer.written);
    if (n > 0) {
      writer.written += static_cast<std::size_t>(n);
      writer.deadline = Clock::now() + options_.writeTimeout;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // EPIPE: the reader took what it wanted and closed its end.
    return true;
  }
  return true;
}

WaylandSelectionSource::Ending WaylandSelectionSource::serve(int stopDescriptor) {
  wl_display* display = connection_.display();
  std::vector<pollfd> descriptors;
  for (;;) {
    // Readers that asked before another client set the selection get their
    // bytes (or are dropped by their deadline) before the source ends.
    if (cancelled_ && writers_.empty()) return Ending::lost;
    // libwayland's reading protocol, as in WaylandConnection, with our pipes
    // and the stop descriptor in the same poll.
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) {
        connection_.flush();  // raises, naming the error
        throw ClipboardUnavailable("the connection to the Wayland compositor was lost");
      }
    }
    // Events dispatched just now may have cancelled the source.
    if (cancelled_ && writers_.empty()) {
      wl_display_cancel_read(display);
      return Ending::lost;
    }
    const bool roomWanted = wl_display_flush(display) < 0 && errno == EAGAIN;
    descriptors.assign({pollfd{wl_display_get_fd(display), static_cast<short>(POLLIN | (roomWanted ? POLLOUT : 0)), 0},
                        pollfd{stopDescriptor, POLLIN, 0}});
    for (const Writer& writer : writers_) descriptors.push_back({writer.pipe.get(), POLLOUT, 0});
    int timeout = -1;
    if (!writers_.empty()) {
      const Deadline next = std::min_element(writers_.begin(), writers_.end(), [](const Writer& a, const Writer& b) {
                              return a.deadline < b.deadline;
                            })->deadline;
      timeout = pollTimeout(next);
    }
    const int ready = ::poll(descriptors.data(), descriptors.size(), timeout);
    if (ready > 0 && (descriptors[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      wl_display_read_events(display);
    } else {
      wl_display_cancel_read(display);
    }
    if (ready < 0 && errno != EINTR) throw ClipboardUnavailable("waiting for the Wayland compositor failed");

    // The pipes polled above are the first ones; `send` only appends.
    const std::size_t polled = descriptors.size() - 2;
    const Deadline now = Clock::now();
    std::vector<bool> done(writers_.size(), false);
    for (std::size_t i = 0; i < polled; ++i) {
      if (descriptors[i + 2].revents != 0) done[i] = writeSome(writers_[i]);
      if (!done[i] && writers_[i].deadline <= now) done[i] = true;
    }
    for (std::size_t i = writers_.size(); i-- > 0;) {
      if (done[i]) writers_.erase(writers_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // Events may add writers and cancel the source.
    wl_display_dispatch_pending(display);
    connection_.flush();
    if (ready > 0 && descriptors[1].revents != 0) return Ending::stopped;
  }
}

}  // namespace vesk::platform::wayland
