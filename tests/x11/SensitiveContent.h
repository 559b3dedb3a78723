#pragma once

// What the tests of content a password manager marked secret share: the mark,
// running the helper in a TMPDIR the test keeps, and searching a whole tree
// for a password's bytes.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "PlistOracle.h"
#include "X11HelperFixture.h"

namespace vesk::testing {

inline const std::string kPasswordManagerHint = "x-kde-passwordManagerHint";

// One owner's mark and the helper's mode, on every backend alike.
struct MarkCase {
  const char* name;
  const char* mode;  // the helper's --sensitive-content; nullptr: not given
  const char* mark;
  bool refused;  // "sensitive" after asking for the mark alone
};

inline void PrintTo(const MarkCase& tested, std::ostream* out) { *out << tested.name; }

inline const MarkCase kMarkCases[] = {
    {"RefusingSecret", "refuse", "secret", true},
    {"CapturingSecret", "capture", "secret", false},
    {"SecretByDefault", nullptr, "secret", false},
    {"RefusingPublic", "refuse", "public", false},
    {"RefusingSecretWithNewline", "refuse", "secret\n", false},
};

// Runs the helper with `environment` and TMPDIR `temporary`, which outlives
// the run so that everything it left there can be searched.
inline HelperOutcome runHelperIn(const TemporaryDirectory& temporary, std::vector<std::string> environment,
                                 const std::string& name, const std::vector<std::string>& extraArguments) {
  environment.push_back("TMPDIR=" + temporary.path());
  ChildOptions options;
  options.environment = std::move(environment);
  std::vector<std::string> arguments{
      "--pasteboard-name", name,       "--maximum-items",           "16", "--maximum-types", "256", "--maximum-bytes",
      "1048576",           "--output", temporary / "snapshot.plist"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  HelperOutcome outcome;
  outcome.process = runChild(VESK_HELPER_PATH, arguments, options);
  EXPECT_EQ(outcome.process.exitStatus, 0);
  EXPECT_EQ(outcome.process.out + outcome.process.err, "");
  if (outcome.process.exitStatus == 0) outcome.file = loadWithPlistlib(temporary / "snapshot.plist");
  return outcome;
}

// The files below `root` whose bytes contain `needle`.
inline std::vector<std::string> filesHolding(const std::string& root, const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && readFile(entry.path()).find(needle) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

}  // namespace vesk::testing
