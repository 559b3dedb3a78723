#pragma once

// What the X11 tests share: a private Xvfb per test, the test's own X client,
// running the real helper against that display, and starting owners (the
// scripted one or xclip) with a handshake instead of a sleep.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "BackgroundProcess.h"
#include "Bytes.h"
#include "ChildProcess.h"
#include "ClipboardSnapshotHelperResponse.h"
#include "TemporaryDirectory.h"
#include "X11TestClient.h"
#include "XvfbServer.h"

namespace vesk::testing {

struct Limits {
  std::int64_t items = 16;
  std::int64_t types = 64;
  std::int64_t bytes = std::int64_t{64} << 20;
};

struct HelperOutcome {
  ChildResult process;
  std::chrono::steady_clock::duration elapsed{};  // from start to exit
  nlohmann::json file;                            // what plistlib reads from the output; null when there is none
};

// Runs the helper with exactly `environment` plus a private TMPDIR, and
// checks what holds on every path: status 0 and nothing printed.
// `extraArguments` follow the five options.
HelperOutcome runHelper(std::vector<std::string> environment, const std::string& name, const Limits& limits,
                        const std::vector<std::string>& extraArguments = {});

// The file a run writes for a failure.
nlohmann::json failureFile(const std::string& code);

using Representations = std::vector<std::pair<std::string, Bytes>>;
// A response holding one snapshot of `items`, its counts filled in.
ClipboardSnapshotHelperResponse snapshotOf(const std::vector<Representations>& items);
// The file a run writes for a snapshot of `items`.
nlohmann::json snapshotFile(std::int64_t sourceChangeCount, const std::vector<Representations>& items);

Bytes bytesOf(const std::string& text);

// The count a run gives a clipboard whose owner cannot be identified (no
// TIMESTAMP on X11; always on Wayland) is unique to the run: at least 2^62.
inline constexpr std::int64_t kLeastRunUniqueValue = std::int64_t{1} << 62;

// The sourceChangeCount of a snapshot file, checked to be a run-unique one.
std::int64_t runUniqueCountOf(const nlohmann::json& file);

// Compares two files' contents; a mismatch shows the start of each, not
// megabytes of hex.
::testing::AssertionResult sameFile(const nlohmann::json& actual, const nlohmann::json& expected);

// Names a parameterized case after its `name` field.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& tested) const {
    return tested.param.name;
  }
};

// The scripted owner, running and holding its selection.
struct ScriptedOwner {
  std::unique_ptr<BackgroundProcess> process;
  std::uint32_t window = 0;
  std::uint32_t acquired = 0;  // the server time it took the selection at

  // The change count a run sees while this owner holds the selection.
  std::int64_t identity() const { return (std::int64_t{window} << 32) | acquired; }
  // The targets it has been asked for so far, in order.
  std::vector<std::string> requests();
};

class X11HelperTest : public ::testing::Test {
 protected:
  HelperOutcome capture(const std::string& name, const Limits& limits = {},
                        const std::vector<std::string>& extraArguments = {});

  // Starts vesk_scripted_owner with `arguments` and waits until it owns its selection.
  ScriptedOwner startOwner(const std::vector<std::string>& arguments);

  // Starts `xclip -i` on a file holding `content` and waits until it owns CLIPBOARD.
  std::unique_ptr<BackgroundProcess> startXclip(const Bytes& content);

  // Starts toolkit_owner.py's `toolkit` (tk, gtk3, gtk4, qt5) owning
  // `selection` with `content` (see the script; `extraArguments` follow),
  // and waits until it says it is ready and the server has seen it take the
  // selection.
  std::unique_ptr<BackgroundProcess> startToolkitOwner(const std::string& toolkit, const std::string& selection,
                                                       const std::string& content,
                                                       const std::vector<std::string>& extraArguments = {});

  XvfbServer server_;
  X11TestClient client_{server_.display()};

 private:
  std::vector<std::unique_ptr<TemporaryDirectory>> inputs_;
  TemporaryDirectory toolkitHome_;
};

}  // namespace vesk::testing
