// Which clipboard the helper reads on this desktop.

#include "Pasteboard.h"
#include "x11/X11PasteboardService.h"

namespace vesk::platform {

PasteboardDeadline deadlineAfter(std::chrono::steady_clock::time_point start, std::int64_t seconds) {
  using std::chrono::steady_clock;
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(steady_clock::time_point::max() - start);
  if (seconds >= room.count()) return steady_clock::time_point::max();
  return start + std::chrono::seconds(seconds);
}

std::unique_ptr<PasteboardService> makeSystemPasteboardService(PasteboardDeadline deadline) {
  return makeX11PasteboardService(deadline);
}

}  // namespace vesk::platform
