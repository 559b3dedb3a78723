#pragma once

// Running clipboard-snapshot-save against the test's Xvfb, with a TMPDIR of
// its own (where the private directory is made) and a directory for FILE.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "X11HelperFixture.h"

namespace vesk::testing {

class SaveCommandTest : public X11HelperTest {
 protected:
  // With exactly DISPLAY (unless `environment` is given) and TMPDIR set,
  // FILE's directory as the working directory.
  ChildResult save(const std::vector<std::string>& arguments, std::vector<std::string> environment = {},
                   ChildOptions options = {}) {
    if (environment.empty()) environment = {"DISPLAY=" + server_.display()};
    environment.push_back("TMPDIR=" + temporary_.path());
    options.environment = environment;
    options.workingDirectory = files_.path();
    return runChild(VESK_SAVE_PATH, arguments, options);
  }

  TemporaryDirectory temporary_;  // TMPDIR
  TemporaryDirectory files_;      // where FILE goes
};

inline struct stat statusOf(const std::string& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status;
}

}  // namespace vesk::testing
