#include "HelperRequest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "Pasteboard.h"
#include "SessionProbe.h"

namespace vesk::helper {

std::vector<std::string> helperArguments(const HelperRequest& request, const std::string& output) {
  return {"--pasteboard-name",
          request.pasteboardName,
          "--maximum-items",
          request.maximumItems,
          "--maximum-types",
          request.maximumTypes,
          "--maximum-bytes",
          request.maximumBytes,
          "--unreadable-types",
          request.unreadableTypes,
          "--sensitive-content",
          request.captureSensitive ? "capture" : "refuse",
          "--output",
          output};
}

namespace {

// A runtime directory that another user owns or can enter, or that a link
// names, is no place for clipboard content: it is passed over as if unset.
bool usableRuntimeDirectory(const char* path) {
  if (path == nullptr || path[0] != '/') return false;
  struct stat status {};
  if (::lstat(path, &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

}  // namespace

std::string privateDirectoryParent() {
  const char* base = std::getenv("TMPDIR");
  if (base != nullptr && *base != '\0') return base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (usableRuntimeDirectory(runtime)) return runtime;
  return "/tmp";
}

namespace {

// The Wayland compositor named beside the X11 display that serves: one
// without data-control (SessionProbe.h), whose clipboard X11 clients reach
// through Xwayland. Only X11 has the clipboard manager's role. "" where the
// session is no such one.
std::string compositorBesideX11(platform::Deadline deadline) {
  const platform::SessionClipboard& session = platform::probeSession(deadline);
  if (!session.served || !session.can.clipboardManager) return "";
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display != nullptr && *display != '\0') return std::string("WAYLAND_DISPLAY=") + display;
  const char* socket = std::getenv("WAYLAND_SOCKET");
  if (socket != nullptr && *socket != '\0') return "WAYLAND_SOCKET";
  return "";
}

// What may lie behind an owner that refuses what it is asked, in such a session.
std::string bridgeNote(platform::Deadline deadline) {
  const std::string compositor = compositorBesideX11(deadline);
  if (compositor.empty()) return "";
  return "; the compositor of " + compositor +
         " offers no data-control, so X11 was read through Xwayland, whose bridge on wlroots compositors such as "
         "cage refuses X11 readers while a Wayland window has focus";
}

enum class Listing { refused, none, unknown };

// How the first item of the clipboard `name` lists its types now.
Listing listingOf(const std::string& name, platform::Deadline deadline) {
  try {
    const auto pasteboard = platform::makeSystemPasteboardService(deadline)->pasteboardWithName(name);
    const auto items = pasteboard->pasteboardItems();
    if (!items || items->empty()) return Listing::unknown;
    const auto types = items->front()->types();
    // No list by the deadline is an owner that did not answer, not a refusal.
    if (!types) return platform::Clock::now() < deadline ? Listing::refused : Listing::unknown;
    return types->empty() ? Listing::none : Listing::unknown;
  } catch (const std::exception&) {
    return Listing::unknown;
  }
}

}  // namespace

std::optional<std::string> failureCause(const std::string& code, const HelperRequest& request,
                                        platform::Deadline deadline) {
  if (code == "empty-item") {
    switch (listingOf(request.pasteboardName, deadline)) {
      case Listing::refused:
        return "the clipboard's owner refused to list its types (TARGETS), so none could be read" +
               bridgeNote(deadline);
      case Listing::none:
        return std::string("the clipboard's owner lists no types");
      case Listing::unknown:
        break;
    }
    return "the clipboard's owner listed no types, or refused to list them" + bridgeNote(deadline);
  }
  if (code == "unreadable-type" && request.unreadableTypes == "omit") {
    return "the clipboard's owner refused every type it listed, or did not answer in time" + bridgeNote(deadline);
  }
  return std::nullopt;
}

const char* outputFileName() { return "snapshot.plist"; }

std::string outputPathIn(const std::string& directory) { return directory + "/" + outputFileName(); }

std::string notInstalledMessage(const std::vector<std::string>& searched) {
  std::string message = "the snapshot helper is not installed (looked for ";
  for (std::size_t i = 0; i < searched.size(); ++i) {
    if (i > 0) message += i + 1 == searched.size() ? " and " : ", ";
    message += searched[i];
  }
  return message + ")";
}

}  // namespace vesk::helper
