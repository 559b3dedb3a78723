/*
 * Ties owners, readers and the helper to the test's own sway: every process started here gets that
 * compositor's environment string, so they all meet on one set of selections. Starting wl-copy is
 * the one sequence with a fixed order: write its input, note how many announcements the test
 * client has seen, start the process, then wait for a further announcement.
 */
#include "WaylandHelperFixture.h"

#include "FakeCompositorServer.h"

#include <algorithm>
#include <sstream>

namespace vesk::testing {

std::vector<std::string> WaylandOwner::requests() {
  std::vector<std::string> requests;
  for (const std::string& line : process->linesSoFar()) {
    // The match must be at the line's start: "send text/plain" yields "text/plain", and other
    // output is passed over.
    if (line.rfind("send ", 0) == 0) requests.push_back(line.substr(5));
  }
  return requests;
}

HelperOutcome WaylandHelperTest::capture(const std::string& name, const Limits& limits,
                                         const std::vector<std::string>& extraArguments) {
  return runHelper({sway_.environment()}, name, limits, extraArguments);
}

WaylandOwner WaylandHelperTest::startOwner(const std::vector<std::string>& arguments) {
  return startScriptedOwner(sway_.environment(), arguments);
}

std::unique_ptr<BackgroundProcess> WaylandHelperTest::startWlCopy(const Bytes& content,
                                                                  const std::vector<std::string>& options) {
  // The fixture owns the directory, so the input file stays until the test ends, whatever becomes
  // of the returned process.
  inputs_.push_back(std::make_unique<TemporaryDirectory>());
  const std::string path = *inputs_.back() / "content";
  writeFile(path, std::string(content.begin(), content.end()));
  const bool primary = std::find(options.begin(), options.end(), "--primary") != options.end();
  // Read before the start: an announcement arriving before the count was taken would be counted as
  // old and the wait below would miss it.
  const std::int64_t seen = client_.announcements(primary);
  // wl-copy reads standard input, which a background process does not get.
  std::vector<std::string> arguments{"-c", "exec \"$0\" --foreground \"$@\" <\"$CONTENT\"", VESK_WL_COPY_PATH};
  // The path above is the script's $0 and these become its "$@"; exec lets wl-copy replace the
  // shell, so stopping the process stops the owner itself.
  arguments.insert(arguments.end(), options.begin(), options.end());
  BackgroundOptions environment;
  environment.environment = {sway_.environment(), "CONTENT=" + path, "PATH=/usr/bin:/bin"};
  auto wlCopy = std::make_unique<BackgroundProcess>("/bin/sh", arguments, environment);
  if (!client_.awaitAnnouncement(primary, seen)) throw std::runtime_error("wl-copy did not take the selection");
  return wlCopy;
}

std::vector<std::string> WaylandHelperTest::typesListedByWlPaste(bool primary) {
  ChildOptions options;
  options.environment = {sway_.environment(), "PATH=/usr/bin:/bin"};
  std::vector<std::string> arguments{"--list-types"};
  if (primary) arguments.push_back("--primary");
  const ChildResult listed = runChild(VESK_WL_PASTE_PATH, arguments, options);
  std::vector<std::string> types;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) types.push_back(line);
  return types;
}

}  // namespace vesk::testing
