/*
 * Runs the clipboard helper as a child process, builds the files it is expected to write, and
 * starts clipboard owners for it to read. A typical test starts an owner on the fixture's server,
 * calls capture(), which goes through runHelper(), and compares the parsed output with
 * failureFile() or snapshotFile(). The owner must hold its selection before the helper runs, so
 * each start function waits for a sign of that and throws when none comes.
 */
#include "X11HelperFixture.h"

#include <sstream>

#include "PlistOracle.h"

namespace vesk::testing {

HelperOutcome runHelper(std::vector<std::string> environment, const std::string& name, const Limits& limits,
                        const std::vector<std::string>& extraArguments) {
  // The directory lasts only for this call, so the output is parsed into outcome.file before
  // returning.
  TemporaryDirectory temporary;
  environment.push_back("TMPDIR=" + temporary.path());
  ChildOptions options;
  options.environment = std::move(environment);
  HelperOutcome outcome;
  std::vector<std::string> arguments{"--pasteboard-name", name,
                                     "--maximum-items",   std::to_string(limits.items),
                                     "--maximum-types",   std::to_string(limits.types),
                                     "--maximum-bytes",   std::to_string(limits.bytes),
                                     "--output",          temporary / "snapshot.plist"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  const auto start = std::chrono::steady_clock::now();
  outcome.process = runChild(VESK_HELPER_PATH, arguments, options);
  outcome.elapsed = std::chrono::steady_clock::now() - start;
  // These checks record a failure and carry on, so the caller still gets an outcome; after a
  // nonzero status its file stays null.
  EXPECT_EQ(outcome.process.exitStatus, 0);
  EXPECT_FALSE(outcome.process.timedOut);
  EXPECT_EQ(outcome.process.out, "");
  EXPECT_EQ(outcome.process.err, "");
  if (outcome.process.exitStatus == 0) outcome.file = loadWithPlistlib(temporary / "snapshot.plist");
  return outcome;
}

nlohmann::json failureFile(const std::string& code) { return {{"failure", code}}; }

ClipboardSnapshotHelperResponse snapshotOf(const std::vector<Representations>& items) {
  ClipboardSnapshotWire snapshot;
  for (const Representations& representations : items) {
    ClipboardSnapshotWire::Item item;
    for (const auto& [type, data] : representations) {
      item.representations.push_back({type, data});
      // Counts run over all items: one item with a="1" and another with a="22" and b="333" add 3
      // types and 6 bytes, the repeated type counting twice.
      ++snapshot.typeCount;
      snapshot.byteCount += static_cast<std::int64_t>(data.size());
    }
    snapshot.items.push_back(std::move(item));
  }
  return {std::move(snapshot), std::nullopt};
}

nlohmann::json snapshotFile(std::int64_t sourceChangeCount, const std::vector<Representations>& items) {
  ClipboardSnapshotHelperResponse response = snapshotOf(items);
  // snapshotOf() sets the snapshot even for an empty item list, so this dereference holds.
  response.snapshot->sourceChangeCount = sourceChangeCount;
  return oracleJson(response);
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::int64_t runUniqueCountOf(const nlohmann::json& file) {
  // at() throws on a failure file or a null one. A count below the range fails the test but is
  // still returned, so the caller can build its expected file from it.
  const std::int64_t count = file.at("snapshot").at("sourceChangeCount").get<std::int64_t>();
  EXPECT_GE(count, kLeastRunUniqueValue);
  return count;
}

::testing::AssertionResult sameFile(const nlohmann::json& actual, const nlohmann::json& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  constexpr std::size_t kShown = 2000;
  return ::testing::AssertionFailure() << "the file holds\n  " << actual.dump().substr(0, kShown)
                                       << "\nbut should hold\n  " << expected.dump().substr(0, kShown);
}

std::vector<std::string> ScriptedOwner::requests() {
  std::vector<std::string> requests;
  for (const std::string& line : process->linesSoFar()) {
    // rfind at position 0 matches only the start of a line; dropping the 8-character prefix turns
    // "request TARGETS" into "TARGETS".
    if (line.rfind("request ", 0) == 0) requests.push_back(line.substr(8));
  }
  return requests;
}

HelperOutcome X11HelperTest::capture(const std::string& name, const Limits& limits,
                                     const std::vector<std::string>& extraArguments) {
  return runHelper({"DISPLAY=" + server_.display()}, name, limits, extraArguments);
}

ScriptedOwner X11HelperTest::startOwner(const std::vector<std::string>& arguments) {
  BackgroundOptions options;
  options.environment = {"DISPLAY=" + server_.display()};
  ScriptedOwner owner;
  owner.process = std::make_unique<BackgroundProcess>(VESK_SCRIPTED_OWNER_PATH, arguments, options);
  const auto ready = owner.process->readLine();
  if (!ready || ready->rfind("ready ", 0) != 0) throw std::runtime_error("the scripted owner did not start");
  // After the 6-character prefix come two numbers: "ready 4194305 7000" gives window 4194305 and
  // acquired 7000, the halves identity() joins.
  std::istringstream fields(ready->substr(6));
  fields >> owner.window >> owner.acquired;
  return owner;
}

std::unique_ptr<BackgroundProcess> X11HelperTest::startXclip(const Bytes& content) {
  // The fixture holds the directory, so the file outlasts this function and xclip can open it
  // whenever it gets to it.
  inputs_.push_back(std::make_unique<TemporaryDirectory>());
  const std::string path = *inputs_.back() / "content";
  writeFile(path, std::string(content.begin(), content.end()));
  // xclip says nothing when it is ready; its taking the selection is the signal.
  client_.watchSelection("CLIPBOARD");
  BackgroundOptions options;
  options.environment = {"DISPLAY=" + server_.display()};
  auto xclip = std::make_unique<BackgroundProcess>(
      VESK_XCLIP_PATH, std::vector<std::string>{"-i", "-quiet", "-selection", "clipboard", path}, options);
  if (!client_.awaitOwnerChange()) throw std::runtime_error("xclip did not take the selection");
  return xclip;
}

std::unique_ptr<BackgroundProcess> X11HelperTest::startToolkitOwner(const std::string& toolkit,
                                                                    const std::string& selection,
                                                                    const std::string& content,
                                                                    const std::vector<std::string>& extraArguments) {
  client_.watchSelection(selection);
  BackgroundOptions options;
  // GDK and Qt are pinned to their X11 backends so that the owner takes its selection on this
  // display, and HOME points away from the user's own settings.
  options.environment = {"DISPLAY=" + server_.display(), "HOME=" + toolkitHome_.path(),
                         "XDG_RUNTIME_DIR=" + toolkitHome_.path(), "GDK_BACKEND=x11", "GSK_RENDERER=cairo",
                         "QT_QPA_PLATFORM=xcb", "NO_AT_BRIDGE=1", "GTK_A11Y=none",
                         // No session bus: nothing to wait for.
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "PATH=/usr/bin:/bin"};
  std::vector<std::string> arguments{VESK_TOOLKIT_OWNER, toolkit, selection, content};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  auto owner = std::make_unique<BackgroundProcess>(VESK_PYTHON, arguments, options);
  // No line within 60 seconds also compares unequal to "ready", so a silent owner throws here too.
  if (owner->readLine(std::chrono::seconds(60)) != "ready") throw std::runtime_error(toolkit + " did not start");
  if (!client_.awaitOwnerChange()) throw std::runtime_error(toolkit + " took no selection");
  return owner;
}

}  // namespace vesk::testing
