#include "WaylandSelectionSource.h"

#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>

#include "Pasteboard.h"
#include "posix/Pipe.h"

namespace vesk::platform::wayland {
namespace {

WaylandSelectionSource& sourceOf(void* data) { return *static_cast<WaylandSelectionSource*>(data); }

const DataControlSourceListener kSourceListener{
    .send = [](void* data, wl_proxy*, const char* mimeType,
               std::int32_t descriptor) { sourceOf(data).send(mimeType, descriptor); },
    .cancelled = [](void* data, wl_proxy*) { sourceOf(data).cancel(); },
};

void setDeviceSelection(WaylandDataDevice& device, Selection selection, wl_proxy* source) {
  if (selection == Selection::primary) {
    setPrimarySelection(device.device(), source);
  } else {
    setSelection(device.device(), source);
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
  const std::optional<wayland::Selection> selection = wayland::selectionNamed(name);
  if (!selection) {
    throw ClipboardNameRefused("a Wayland seat has two clipboards, CLIPBOARD and PRIMARY; there is no " + name);
  }
  return std::make_unique<wayland::WaylandSelectionSource>(std::move(connection), *selection,
                                                           wayland::WaylandSelectionSource::Options{});
}

}  // namespace vesk::platform

namespace vesk::platform::wayland {

WaylandSelectionSource::WaylandSelectionSource(std::shared_ptr<WaylandConnection> connection, Selection selection,
                                               Options options)
    : device_(std::move(connection)), connection_(device_.connection()), selection_(selection), options_(options) {}

WaylandSelectionSource::~WaylandSelectionSource() {
  if (source_ == nullptr) return;
  destroySource(source_);
  wl_display_flush(connection_.display());
}

void WaylandSelectionSource::clear() {
  requirePrimary(device_, selection_);
  setDeviceSelection(device_, selection_, nullptr);
  connection_.roundTrip();
  if (device_.current(selection_) != nullptr) throw ClipboardNotTaken("it still holds an offer");
}

void WaylandSelectionSource::acquire(std::vector<OfferedType> types) {
  // Offered in order, repeats kept as the snapshot holds them; a request
  // for a repeated type finds its first bytes.
  requirePrimary(device_, selection_);
  types_ = std::move(types);
  source_ = createDataSource(device_.protocol(), device_.manager());
  if (source_ == nullptr) throw ClipboardUnavailable("the data-control source could not be made");
  addListener(source_, kSourceListener, this);
  for (const OfferedType& type : types_) offerType(source_, type.type.c_str());
  setDeviceSelection(device_, selection_, source_);
  connection_.roundTrip();
  if (cancelled_) throw ClipboardNotTaken("the compositor cancelled it");
}

void WaylandSelectionSource::send(const char* mimeType, int descriptor) {
  FileDescriptor pipe(descriptor);
  const auto offered =
      std::find_if(types_.begin(), types_.end(), [&](const OfferedType& type) { return type.type == mimeType; });
  // Closing the pipe unanswered tells a reader asking for anything else.
  if (offered == types_.end()) return;
  if (!makeNonBlockingPipeEnd(pipe.get())) return;
  writers_.push_back({std::move(pipe), offered->data, 0, Clock::now() + options_.writeTimeout});
}

bool WaylandSelectionSource::writeSome(Writer& writer) {
  while (writer.written < writer.data.size()) {
    const ssize_t n =
        ::write(writer.pipe.get(), writer.data.data() + writer.written, writer.data.size() - writer.written);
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
  std::vector<pollfd> descriptors;
  for (;;) {
    // Readers that asked before another client set the selection get their
    // bytes (or are dropped by their deadline) before the source ends. Events
    // dispatched instead of a wait come back here, as they may have cancelled
    // the source.
    if (cancelled_ && writers_.empty()) return Ending::lost;
    // Our pipes and the stop descriptor in the same poll as the connection.
    descriptors.assign({pollfd{stopDescriptor, POLLIN, 0}});
    for (const Writer& writer : writers_) descriptors.push_back({writer.pipe.get(), POLLOUT, 0});
    int timeout = -1;
    if (!writers_.empty()) {
      const Deadline next = std::min_element(writers_.begin(), writers_.end(), [](const Writer& a, const Writer& b) {
                              return a.deadline < b.deadline;
                            })->deadline;
      timeout = pollTimeout(next);
    }
    const WaylandConnection::Step step = connection_.dispatchOrWait(descriptors, timeout);
    if (!step.waited) continue;
    if (step.pollError != 0) throw ClipboardUnavailable("waiting for the Wayland compositor failed");

    // The pipes polled are the first ones; events (`send`) only append.
    const std::size_t polled = descriptors.size() - 1;
    const Deadline now = Clock::now();
    std::vector<bool> done(writers_.size(), false);
    for (std::size_t i = 0; i < polled; ++i) {
      if (descriptors[i + 1].revents != 0) done[i] = writeSome(writers_[i]);
      if (!done[i] && writers_[i].deadline <= now) done[i] = true;
    }
    for (std::size_t i = writers_.size(); i-- > 0;) {
      if (done[i]) writers_.erase(writers_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    connection_.flush();
    if (descriptors[0].revents != 0) return Ending::stopped;
  }
}

}  // namespace vesk::platform::wayland
