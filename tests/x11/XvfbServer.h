#pragma once

// A private X server for one test: Xvfb picks a free display itself
// (-displayfd), reports it once it accepts clients, and is stopped when the
// object goes. It never resets when its last client leaves (-noreset), so
// atoms created during a test stay visible to the test's checks.

#include <memory>
#include <string>
#include <vector>

#include "BackgroundProcess.h"

namespace vesk::testing {

class XvfbServer {
 public:
  // `extraArguments` follow the usual ones ("-listen tcp", "-auth FILE");
  // `extraEnvironment` ("NAME=value" each) joins its PATH, for a preloaded
  // library such as libfaketime.
  explicit XvfbServer(const std::vector<std::string>& extraArguments = {},
                      const std::vector<std::string>& extraEnvironment = {});

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<BackgroundProcess> process_;
  std::string display_;
};

}  // namespace vesk::testing
