/*
 * Runs the sway script as a background process and takes the socket path from the first line it
 * prints.
 */
#include "HeadlessSway.h"

#include <stdexcept>

namespace vesk::testing {

HeadlessSway::HeadlessSway() {
  BackgroundOptions options;
  options.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  process_ = std::make_unique<BackgroundProcess>(VESK_HEADLESS_SWAY_SCRIPT, std::vector<std::string>{}, options);
  const auto line = process_->readLine(std::chrono::seconds(40));
  constexpr std::string_view kPrefix = "WAYLAND_DISPLAY=";
  if (!line) throw std::runtime_error("headless sway did not start: the script said nothing in 40 seconds");
  // Matches only at the line's start; any other line goes into the error, so the script's own
  // message is seen.
  if (line->rfind(kPrefix, 0) != 0) throw std::runtime_error("headless sway did not start: " + *line);
  socket_ = line->substr(kPrefix.size());
}

}  // namespace vesk::testing
