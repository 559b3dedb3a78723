#include "WaylandSelectionSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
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

// Readers served at once: each holds a pipe, and one that reads nothing pins
// the pipe's buffer too.
constexpr std::size_t kMaxWriters = 1024;

// Descriptors kept free for the connection. libwayland receives up to 28 with
// one read, and the kernel drops those it cannot place, after which the
// connection is broken for good; twice that, and a few more.
constexpr std::size_t kDescriptorReserve = 64;

// A new reader's pipe, until it reads.
constexpr int kFirstPipeBytes = 4096;

// Pipes written between two reads of the compositor's events.
constexpr std::size_t kWritesPerTurn = 64;

// The descriptors open now, or a guess on the high side without /proc.
std::size_t openDescriptors() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return 256;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  return count - 1;  // the directory's own
}

// How many writers fit beside `others` descriptors under the soft limit
// with the reserve kept; one at least, so that readers are still served.
std::size_t writersAllowed(std::size_t others) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  if (limit.rlim_cur == RLIM_INFINITY) return kMaxWriters;
  const auto total = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t room = total > others + kDescriptorReserve ? total - others - kDescriptorReserve : 0;
  return std::clamp<std::size_t>(room, 1, kMaxWriters);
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
  const std::int64_t announcedBefore = device_.announcements(selection_);
  setDeviceSelection(device_, selection_, source_);
  connection_.roundTrip();
  if (cancelled_) throw ClipboardNotTaken("the compositor cancelled it");
  // Named as the compositor announced our offer to our own device in that
  // round trip, where it did, so exactly as every watcher is told of it,
  // whatever the compositor does with repeated types.
  std::vector<std::string> offered;
  const std::shared_ptr<WaylandOffer> announced = device_.current(selection_);
  if (announced && device_.announcements(selection_) > announcedBefore) {
    offered = announced->types();
  } else {
    for (const OfferedType& type : types_) offered.push_back(type.type);
  }
  holder_ = holderName(offered);
}

std::string WaylandSelectionSource::holder() const { return holder_; }

void WaylandSelectionSource::relinquish() {
  cancelled_ = true;
  if (source_ == nullptr) return;
  destroySource(source_);
  source_ = nullptr;
  connection_.flush();
}

void WaylandSelectionSource::send(const char* mimeType, int descriptor) {
  FileDescriptor pipe(descriptor);
  const auto offered =
      std::find_if(types_.begin(), types_.end(), [&](const OfferedType& type) { return type.type == mimeType; });
  // Closing the pipe unanswered tells a reader asking for anything else.
  if (offered == types_.end()) return;
  // Nothing more until the pipe is first written: in a flood of requests most
  // are dropped before that, and each costs us no more than it costs the
  // compositor.
  ++received_;
  writers_.push_back({std::move(pipe), offered->data, 0, Clock::now() + options_.writeTimeout});
}

bool WaylandSelectionSource::writeSome(Writer& writer) {
  if (!writer.started) {
    // Set whole, saving a call: no other status flag of a pipe's write end matters here.
    if (::fcntl(writer.pipe.get(), F_SETFL, O_NONBLOCK) != 0) return true;
    // One page until the reader takes it: a reader that asks and reads
    // nothing costs little to fill and pins little.
    ::fcntl(writer.pipe.get(), F_SETPIPE_SZ, kFirstPipeBytes);
    writer.started = true;
  }
  // Every write fills the pipe, so room after the first means the reader
  // reads: the pipe grows for it, to the default where the system refuses more.
  if (writer.written > 0 && !writer.grown) {
    if (::fcntl(writer.pipe.get(), F_SETPIPE_SZ, kPipeBytes) < 0) ::fcntl(writer.pipe.get(), F_SETPIPE_SZ, 1 << 16);
    writer.grown = true;
  }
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

void WaylandSelectionSource::dropStalled(Deadline now) {
  std::erase_if(writers_, [&](const Writer& writer) { return writer.deadline <= now; });
  if (writers_.size() <= writerLimit_) return;
  // A deadline is set by a writer's last progress: the earliest have stalled longest.
  const auto excess = static_cast<std::ptrdiff_t>(writers_.size() - writerLimit_);
  std::nth_element(writers_.begin(), writers_.begin() + excess, writers_.end(),
                   [](const Writer& a, const Writer& b) { return a.deadline < b.deadline; });
  writers_.erase(writers_.begin(), writers_.begin() + excess);
}

bool WaylandSelectionSource::readWaitingEvents(int stopDescriptor) {
  for (;;) {
    // Each read may bring as many descriptors as the reserve allows for.
    dropStalled(Clock::now());
    const std::size_t before = received_;
    pollfd stop{stopDescriptor, POLLIN, 0};
    connection_.dispatchOrWait({&stop, 1}, 0);
    if (stop.revents != 0) return true;
    if (received_ == before) return false;
  }
}

WaylandSelectionSource::Ending WaylandSelectionSource::serve(int stopDescriptor) {
  // Readers that asked while the selection was being set hold pipes already.
  const std::size_t open = openDescriptors();
  writerLimit_ = writersAllowed(open - std::min(open, writers_.size()));
  std::vector<pollfd> descriptors;
  for (;;) {
    dropStalled(Clock::now());
    // Readers that asked before another client set the selection get their
    // bytes (or are dropped by their deadline) before the source ends. Events
    // dispatched instead of a wait come back here, as they may have cancelled
    // the source.
    if (cancelled_ && writers_.empty()) return Ending::lost;
    // Our pipes and the stop descriptor in the same poll as the connection.
    descriptors.assign({pollfd{stopDescriptor, POLLIN, 0}});
    Deadline next = Deadline::max();
    for (const Writer& writer : writers_) {
      descriptors.push_back({writer.pipe.get(), POLLOUT, 0});
      next = std::min(next, writer.deadline);
    }
    const int timeout = writers_.empty() ? -1 : pollTimeout(next);
    const WaylandConnection::Step step = connection_.dispatchOrWait(descriptors, timeout);
    if (!step.waited) continue;
    if (step.pollError != 0) throw ClipboardUnavailable("waiting for the Wayland compositor failed");

    // The pipes polled are the first ones; events (`send`) only append. A
    // few pipes a turn, the next ones the turn after, so that the events
    // are read again soon.
    const std::size_t polled = descriptors.size() - 1;
    std::size_t written = 0;
    for (std::size_t k = 0; k < polled && written < kWritesPerTurn; ++k) {
      const std::size_t i = (firstWritten_ + k) % polled;
      if (descriptors[i + 1].revents == 0) continue;
      writers_[i].done = writeSome(writers_[i]);
      ++written;
      firstWritten_ = i + 1;
    }
    std::erase_if(writers_, [](const Writer& writer) { return writer.done; });
    const bool stopped = readWaitingEvents(stopDescriptor) || descriptors[0].revents != 0;

    connection_.flush();
    if (stopped) return Ending::stopped;
  }
}

}  // namespace vesk::platform::wayland
