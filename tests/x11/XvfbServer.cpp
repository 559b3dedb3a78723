/*
 * Starts a private Xvfb and learns its display number over a pipe. The constructor does
 * everything: it launches the process with the write end as descriptor 3, then collects what
 * arrives until a newline shows the number is whole. If that does not happen in time it throws.
 */
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vesk::testing {

XvfbServer::XvfbServer(const std::vector<std::string>& extraArguments,
                       const std::vector<std::string>& extraEnvironment) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  BackgroundOptions options;
  options.environment = {"PATH=/usr/bin:/bin"};
  options.environment.insert(options.environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  // Must agree with the "3" after -displayfd below.
  options.descriptorThree = ready[1];
  std::vector<std::string> arguments{"-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "64x64x24"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  process_ = std::make_unique<BackgroundProcess>(VESK_XVFB_PATH, arguments, options);
  ::close(ready[1]);

  // Xvfb writes the display number and a newline once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (number.find('\n') == std::string::npos) {
    // Recomputed on each pass, so partial reads share one 30-second budget.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd descriptor{ready[0], POLLIN, 0};
    char buffer[32];
    if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    // With our write end closed above, an Xvfb that exits early gives end of file here instead of
    // using up the wait.
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  display_ = std::string(":").append(number, 0, number.find('\n'));
}

}  // namespace vesk::testing
