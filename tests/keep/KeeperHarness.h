#pragma once

// The real clipboard-snapshot-keep on a test desktop, for the tests that
// treat it as a black box: started once it watches (on X11 in the
// foreground, once it is the clipboard manager; on Wayland detached, found
// as the process holding its lock), its captures followed through the
// private directories it makes for each helper run (TMPDIR is a directory
// of the test's, watched with inotify: a directory made is a capture begun,
// its removal the capture's end), and its use of the machine read from /proc.
// Every wait has a deadline and says what it waited for.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundProcess.h"
#include "Eventually.h"
#include "posix/FileDescriptor.h"
#include "TemporaryDirectory.h"
#include "TestDesktop.h"

namespace vesk::testing {

// What a process uses, as /proc tells it.
struct ProcessUsage {
  long residentKilobytes = 0;      // VmRSS
  long peakResidentKilobytes = 0;  // VmHWM
  long threads = 0;
  long descriptors = 0;
  long children = 0;         // of every thread
  long cpuMilliseconds = 0;  // user and system
};

// `pid`'s usage now; all zero once it is gone.
ProcessUsage usageOf(pid_t pid);
// The children of every thread of `pid`.
std::vector<pid_t> childrenOf(pid_t pid);

// A descriptor that becomes readable once `pid` has ended (a pidfd); it
// does not reap.
platform::FileDescriptor endOf(pid_t pid);
// Whether `end` (an endOf descriptor) is readable within `patience`.
bool ended(const platform::FileDescriptor& end, std::chrono::milliseconds patience = std::chrono::milliseconds(0));

class KeeperHarness {
 public:
  explicit KeeperHarness(TestDesktop& desktop);
  // Ends a keeper still running with SIGTERM, and expects it to end.
  ~KeeperHarness();
  KeeperHarness(const KeeperHarness&) = delete;
  KeeperHarness& operator=(const KeeperHarness&) = delete;

  // Starts `program` (the shipped keeper or a test-only copy of it) with
  // `arguments` and returns once it watches.
  void start(const std::vector<std::string>& arguments = {}, const std::string& program = VESK_KEEP_PATH);

  pid_t pid() const { return pid_; }
  // Whether it still runs.
  bool running() const;
  // Sends `signal`; with SIGKILL, also waits until it has ended.
  void signal(int signal);

  // What the keeper's children are given: the desktop's and TMPDIR.
  std::vector<std::string> environment() const;
  const std::string& capturesDirectory() const { return captures_.path(); }

  // Captures begun and ended so far (after taking in what inotify reported).
  int capturesBegun();
  int capturesEnded();
  // Waits until at least `count` captures have begun since the start.
  ::testing::AssertionResult awaitCapturesBegun(int count);
  // Waits until the `ordinal`th capture begun (1 for the first) has ended.
  ::testing::AssertionResult awaitCaptureEnded(int ordinal);

 private:
  // Takes in inotify's reports, waiting at most `milliseconds` for one.
  void takeReports(int milliseconds);

  TestDesktop& desktop_;
  TemporaryDirectory captures_;
  platform::FileDescriptor reports_;
  std::vector<std::string> begun_;
  std::set<std::string> ended_;
  std::unique_ptr<BackgroundProcess> foreground_;  // X11
  pid_t pid_ = 0;
  platform::FileDescriptor end_;
};

// Text of `size` bytes in numbered lines, the last one ending the text with
// a newline, so that a piece out of place shows.
std::string numberedText(std::size_t size);

// Waits until, after the first `seen` changes of the desktop's clipboard, it
// was emptied and then held again: its owner went and the keeper took it.
::testing::AssertionResult awaitBroughtBack(TestDesktop& desktop, std::size_t seen,
                                            std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace vesk::testing
