#pragma once

// Offering data on a Wayland selection through data-control: the other half
// of reading one. The source offers a fixed list of MIME types, each with
// bytes that stay where the caller keeps them (nothing is copied). Every
// reader gets its own pipe from the compositor; all pipes are written without
// blocking, side by side in one loop with the compositor's connection, so a
// slow reader holds up no other. A reader that closes early is no error, one
// that takes nothing for an answer deadline is dropped.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "AnswerTimeout.h"
#include "WaylandConnection.h"
#include "WaylandDataDevice.h"
#include "posix/FileDescriptor.h"

struct zwlr_data_control_source_v1;

namespace vesk::platform::wayland {

struct OfferedMimeType {
  std::string type;
  std::span<const std::uint8_t> data;
};

// Empties `selection`. False when the compositor still announces an offer
// for it afterwards. Raises PasteboardUnavailable.
bool clearSelection(WaylandDataDevice& device, Selection selection);

class WaylandSelectionSource {
 public:
  struct Options {
    // A reader that takes no bytes for this long is dropped.
    std::chrono::milliseconds writeTimeout = kAnswerTimeout;
  };

  // Makes the source and offers every type, in order, repeats kept; a
  // repeated type serves its first bytes.
  WaylandSelectionSource(WaylandDataDevice& device, Selection selection, std::vector<OfferedMimeType> types,
                         Options options);
  ~WaylandSelectionSource();
  WaylandSelectionSource(const WaylandSelectionSource&) = delete;
  WaylandSelectionSource& operator=(const WaylandSelectionSource&) = delete;

  // Sets the selection to this source and makes a round trip; false when the
  // compositor cancelled it at once. Raises PasteboardUnavailable.
  bool acquire();

  enum class Ending { cancelled, stopped };
  // Serves readers until the compositor cancels the source (another client
  // set the selection) and the readers that asked before have been served,
  // or `stopDescriptor` becomes readable. Raises
  // PasteboardUnavailable when the connection is lost.
  Ending serve(int stopDescriptor);

  // For the source's event handlers.
  void send(const char* mimeType, int descriptor);
  void cancel() { cancelled_ = true; }

 private:
  struct Writer {
    FileDescriptor pipe;
    std::span<const std::uint8_t> data;
    std::size_t written = 0;
    Deadline deadline;
  };
  // Writes what the pipe takes now; true once the writer is done with,
  // finished, or its reader gone.
  bool writeSome(Writer& writer);

  WaylandDataDevice& device_;
  WaylandConnection& connection_;
  Selection selection_;
  std::vector<OfferedMimeType> types_;
  Options options_;
  zwlr_data_control_source_v1* source_ = nullptr;
  bool cancelled_ = false;
  std::vector<Writer> writers_;
};

}  // namespace vesk::platform::wayland
