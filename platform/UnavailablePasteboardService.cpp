// Until a real clipboard backend is built in, every service is unreachable.

#include "Pasteboard.h"

namespace vesk::platform {
namespace {

class UnavailablePasteboardService final : public PasteboardService {
 public:
  std::unique_ptr<Pasteboard> pasteboardWithName(const std::string&) override {
    throw PasteboardUnavailable("no clipboard service is built in");
  }
};

}  // namespace

std::unique_ptr<PasteboardService> makeSystemPasteboardService() {
  return std::make_unique<UnavailablePasteboardService>();
}

}  // namespace vesk::platform
