#pragma once

// Offering data on a Wayland selection through data-control: the other half
// of reading one. The source offers a fixed list of MIME types, each with
// bytes that stay where the caller keeps them (nothing is copied). Every
// reader gets its own pipe from the compositor; all pipes are written without
// blocking, side by side in one loop with the compositor's connection, so a
// slow reader holds up no other. A reader that closes early is no error, one
// that takes nothing for an answer deadline is dropped. Pipes are descriptors,
// and a `send` whose descriptor cannot be received breaks the connection: so
// only as many readers are served at once as leave a reserve of descriptors
// free, and one more drops the reader that has taken nothing for longest.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClipboardOwner.h"
#include "posix/FileDescriptor.h"
#include "WaylandConnection.h"
#include "WaylandDataDevice.h"

namespace vesk::platform {

// The owner of the selection `name` of the compositor behind `connection`,
// which must offer data-control and a seat: "CLIPBOARD" (the regular
// selection) or "PRIMARY". Raises ClipboardNameRefused for any other name,
// and ClipboardUnavailable when the data-control device cannot be made.
std::unique_ptr<ClipboardOwner> makeWaylandClipboardOwner(std::shared_ptr<wayland::WaylandConnection> connection,
                                                          const std::string& name);

}  // namespace vesk::platform

namespace vesk::platform::wayland {

class WaylandSelectionSource final : public ClipboardOwner {
 public:
  struct Options {
    // A reader that takes no bytes for this long is dropped.
    std::chrono::milliseconds writeTimeout = kAnswerTimeout;
  };

  // Makes the data-control device of the compositor's first seat. Raises
  // ClipboardUnavailable.
  WaylandSelectionSource(std::shared_ptr<WaylandConnection> connection, Selection selection, Options options);
  ~WaylandSelectionSource() override;
  WaylandSelectionSource(const WaylandSelectionSource&) = delete;
  WaylandSelectionSource& operator=(const WaylandSelectionSource&) = delete;

  // Any name can be a MIME type here.
  std::optional<std::string> whyNotOfferable(std::string_view) const override { return std::nullopt; }

  // Makes the source, offers every type, sets the selection to it and makes
  // a round trip; not taken when the compositor cancelled it at once.
  void acquire(std::vector<OfferedType> types) override;

  // Empties the selection; not done when the compositor still announces an
  // offer for it afterwards.
  void clear() override;

  // The types of our offer, in order, as the compositor announced them: a
  // compositor names no source to the other clients, only the types of its
  // offer.
  std::string holder() const override;

  // Destroys the source, which empties the selection where it still holds
  // it; the pipes received before are still written.
  void relinquish() override;

  // Serves readers until the compositor cancels the source (another client
  // set the selection) and the readers that asked before have been served,
  // or `stopDescriptor` becomes readable.
  Ending serve(int stopDescriptor) override;

  // For the source's event handlers.
  void send(const char* mimeType, int descriptor);
  void cancel() { cancelled_ = true; }

 private:
  struct Writer {
    FileDescriptor pipe;
    std::span<const std::uint8_t> data;
    std::size_t written = 0;
    Deadline deadline;
    bool started = false;  // the pipe made non-blocking and small
    bool grown = false;    // the pipe enlarged, once its reader took bytes
    bool done = false;
  };
  // Writes what the pipe takes now; true once the writer is done with,
  // finished, or its reader gone.
  bool writeSome(Writer& writer);
  // Drops the writers past their deadline and, beyond writerLimit_, those
  // that have taken nothing for longest.
  void dropStalled(Deadline now);
  // Reads and dispatches the events waiting, read by read while they bring
  // requests: the compositor disconnects a client whose events it can no
  // longer queue, so a flood of requests is taken in before any more pipes
  // are written. True once `stopDescriptor` is readable.
  bool readWaitingEvents(int stopDescriptor);

  WaylandDataDevice device_;
  WaylandConnection& connection_;
  Selection selection_;
  std::vector<OfferedType> types_;
  Options options_;
  wl_proxy* source_ = nullptr;
  bool cancelled_ = false;
  std::string holder_;
  std::vector<Writer> writers_;
  // How many writers the descriptors left free allow; set when serving starts.
  std::size_t writerLimit_ = 1;
  // How many requests have become writers, to tell a read that brought some.
  std::size_t received_ = 0;
  // Where the next turn starts writing among the writers ready.
  std::size_t firstWritten_ = 0;
};

}  // namespace vesk::platform::wayland
