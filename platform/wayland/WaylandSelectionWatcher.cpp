#include "WaylandSelectionWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <wayland-client.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ClipboardOwner.h"
#include "posix/FileDescriptor.h"
#include "WaylandConnection.h"
#include "WaylandDataDevice.h"

namespace vesk::platform {
namespace wayland {
namespace {

class WaylandSelectionWatcher final : public ClipboardWatcher {
 public:
  // The device's round trip has announced the selections as they stand before
  // the observer is set: that announcement is the starting point, no change.
  WaylandSelectionWatcher(std::shared_ptr<WaylandConnection> connection, Selection selection)
      : connection_(connection), device_(std::move(connection)), selection_(selection) {
    if (selection_ == Selection::primary && !device_.hasPrimarySelection()) {
      throw ClipboardUnavailable("the Wayland compositor's data-control carries no primary selection");
    }
    owned_ = device_.current(selection_) != nullptr;
    device_.onAnnouncement([this](Selection announced, bool offered) {
      if (announced != selection_) return;
      owned_ = offered;
      ClipboardChange change;
      change.kind = offered ? ClipboardChange::Kind::taken : ClipboardChange::Kind::ownerGone;
      if (offered) change.holder = holderName(device_.current(selection_)->types());
      changes_.push_back(std::move(change));
    });
  }
  WaylandSelectionWatcher(const WaylandSelectionWatcher&) = delete;
  WaylandSelectionWatcher& operator=(const WaylandSelectionWatcher&) = delete;

  int descriptor() const override { return wl_display_get_fd(connection_->display()); }

  std::vector<ClipboardChange> takeChanges() override {
    dispatchWithoutWaiting();
    return std::exchange(changes_, {});
  }

  bool owned() override { return owned_; }
  ManagerRole becomeClipboardManager() override { return ManagerRole::notOffered; }
  void answerSave(std::uint64_t, bool) override {}

 private:
  // Reads and dispatches every event the compositor has sent, and flushes,
  // so that a caller may then block on the descriptor.
  void dispatchWithoutWaiting() {
    const int fd = descriptor();
    for (;;) {
      const WaylandConnection::Step step = connection_->dispatchOrWait({}, 0);
      if (step.pollError != 0) {
        throw ClipboardUnavailable("waiting for the Wayland compositor failed: " +
                                   std::string(std::strerror(step.pollError)));
      }
      if (!step.waited) continue;
      // A read takes what fits in libwayland's buffer; more may be waiting.
      pollfd waiting{fd, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
    }
    connection_->flush();
  }

  std::shared_ptr<WaylandConnection> connection_;
  WaylandDataDevice device_;
  Selection selection_;
  bool owned_ = false;
  std::vector<ClipboardChange> changes_;
};

class WaylandKeeperClaim final : public KeeperClaim {
 public:
  explicit WaylandKeeperClaim(FileDescriptor lock) : lock_(std::move(lock)) {}

 private:
  // Closing it releases the lock.
  FileDescriptor lock_;
};

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string hashed(const std::string& text) {
  // FNV-1a: only a short name is wanted, not secrecy.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string written;
  for (int shift = 60; shift >= 0; shift -= 4) written += kDigits[(hash >> shift) & 0xf];
  return written;
}

}  // namespace

std::string keeperLockName(const std::string& display, const std::string& runtimeDirectory) {
  constexpr std::string_view kPrefix = "vesk-clipboard-keep-";
  constexpr std::string_view kSuffix = ".lock";
  // libwayland looks a name without a leading '/' up in the runtime directory;
  // a socket there is known by its name, however WAYLAND_DISPLAY spells it.
  const std::string directory = withoutTrailingSlashes(runtimeDirectory);
  const std::string path =
      display.starts_with('/') ? display : directory + "/" + (display.empty() ? "wayland-0" : display);
  std::string name;
  if (path.size() > directory.size() + 1 && path.compare(0, directory.size() + 1, directory + "/") == 0 &&
      path.find('/', directory.size() + 1) == std::string::npos) {
    name = path.substr(directory.size() + 1);
  } else {
    // Escaped so that two paths never share a name.
    for (const char c : path) {
      if (c == '%') {
        name += "%25";
      } else if (c == '/') {
        name += "%2F";
      } else {
        name += c;
      }
    }
  }
  if (kPrefix.size() + name.size() + kSuffix.size() > NAME_MAX) name = "path-" + hashed(path);
  return std::string(kPrefix) + name + std::string(kSuffix);
}

}  // namespace wayland

std::unique_ptr<ClipboardWatcher> makeWaylandClipboardWatcher(const std::string& name) {
  const std::optional<wayland::Selection> selection = wayland::selectionNamed(name);
  if (!selection) {
    throw ClipboardNameRefused("a Wayland seat has two clipboards, CLIPBOARD and PRIMARY; there is no " + name);
  }
  // Watching has no end of its own; each answer is still bounded.
  std::shared_ptr<wayland::WaylandConnection> connection = wayland::WaylandConnection::open(Deadline::max());
  if (connection == nullptr) throw ClipboardUnavailable("the Wayland compositor could not be reached");
  return std::make_unique<wayland::WaylandSelectionWatcher>(std::move(connection), *selection);
}

std::unique_ptr<KeeperClaim> claimWaylandKeeper() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || *display == '\0') {
    const char* socket = std::getenv("WAYLAND_SOCKET");
    if (socket != nullptr && *socket != '\0') {
      throw ClipboardUnavailable(
          "keeping the clipboard needs WAYLAND_DISPLAY: the socket handed over in WAYLAND_SOCKET serves one "
          "connection, and names no compositor another keeper could tell");
    }
    throw ClipboardUnavailable("WAYLAND_DISPLAY is not set");
  }
  const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDirectory == nullptr || *runtimeDirectory != '/') {
    throw ClipboardUnavailable(
        "XDG_RUNTIME_DIR is not set to an absolute path: there is no place for the lock that makes one keeper per "
        "compositor");
  }
  const std::string path = std::string(runtimeDirectory) + "/" + wayland::keeperLockName(display, runtimeDirectory);
  // Not inherited by the helpers the keeper runs, which must not hold it after it ends.
  FileDescriptor lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) throw ClipboardUnavailable("the keeper's lock " + path + " cannot be opened: " + std::strerror(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      throw KeeperAlreadyRunning("another clipboard-snapshot-keep keeps this compositor's clipboards", false);
    }
    const std::string why = "the keeper's lock " + path + " cannot be taken: " + std::strerror(error);
    if (error == EINTR || error == ENOLCK) throw KeeperAlreadyRunning(why, true);
    throw ClipboardUnavailable(why);
  }
  return std::make_unique<wayland::WaylandKeeperClaim>(std::move(lock));
}

}  // namespace vesk::platform
