#pragma once

// What the Wayland tests share: a headless sway per test, the test's own
// data-control client, running the real helper against that compositor, and
// starting owners (the scripted one or wl-copy) with a handshake instead of a
// sleep.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BackgroundProcess.h"
#include "HeadlessSway.h"
#include "WaylandTestClient.h"
#include "X11HelperFixture.h"

namespace vesk::testing {

// The scripted owner, running and holding its selection.
struct WaylandOwner {
  std::unique_ptr<BackgroundProcess> process;
  // The types it has been asked for so far, in order.
  std::vector<std::string> requests();
};

class WaylandHelperTest : public ::testing::Test {
 protected:
  HelperOutcome capture(const std::string& name, const Limits& limits = {},
                        const std::vector<std::string>& extraArguments = {});

  // Starts vesk_wayland_scripted_owner with `arguments`; returns once the
  // compositor has taken its selection.
  WaylandOwner startOwner(const std::vector<std::string>& arguments);

  // Starts `wl-copy --foreground` with `options` on a file holding `content`;
  // returns once the compositor announced its selection.
  std::unique_ptr<BackgroundProcess> startWlCopy(const Bytes& content, const std::vector<std::string>& options = {});

  // The types `wl-paste --list-types` sees in a selection.
  std::vector<std::string> typesListedByWlPaste(bool primary = false);

  HeadlessSway sway_;
  WaylandTestClient client_{sway_.socket()};

 private:
  std::vector<std::unique_ptr<TemporaryDirectory>> inputs_;
};

}  // namespace vesk::testing
