/*
 * Runs a clipboard keeper as a separate process on a test desktop, follows it through a pidfd,
 * /proc and inotify, and ends it again. The constructor watches the capture directory before
 * start() can launch anything, so even the first capture is reported. start() sets pid_ and end_,
 * on which running(), signal() and the destructor rely. Directory reports queue in the kernel
 * until takeReports() moves them into begun_ and ended_, which the counting and awaiting methods
 * do before they answer.
 */
#include "KeeperHarness.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "KeeperLock.h"
#include "X11TestClient.h"

namespace vesk::testing {
namespace {

using std::chrono::steady_clock;

// The failure messages below spell this out as "30 s", so the two must change together.
constexpr std::chrono::seconds kPatience(30);

long statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The colon keeps a field from matching a longer name that begins with it. std::stol skips the
    // blanks and stops at the unit, so "VmRSS:  5120 kB" gives 5120. A process that is gone or has
    // no such field gives 0.
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

}  // namespace

ProcessUsage usageOf(pid_t pid) {
  ProcessUsage usage;
  usage.residentKilobytes = statusField(pid, "VmRSS");
  usage.peakResidentKilobytes = statusField(pid, "VmHWM");
  usage.threads = statusField(pid, "Threads");
  std::error_code error;
  // The process may end during the walk; the error_code overloads then stop the loop instead of
  // throwing.
  for (auto fd = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && fd != std::filesystem::directory_iterator(); fd.increment(error)) {
    ++usage.descriptors;
  }
  usage.children = static_cast<long>(childrenOf(pid).size());
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // The last parenthesis is sought because a process name may itself contain spaces and
  // parentheses, which would shift the fields.
  if (std::getline(stat, line) && line.rfind(')') != std::string::npos) {
    // After the name in parentheses: state is field 3, utime 14, stime 15.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
      if (number >= 14) ticks += std::stol(field);
    }
    // Multiplying before dividing keeps fractions of a second: at 100 ticks a second, 25 ticks are
    // 250 ms.
    usage.cpuMilliseconds = ticks * 1000 / ::sysconf(_SC_CLK_TCK);
  }
  return usage;
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (auto task = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
       !error && task != std::filesystem::directory_iterator(); task.increment(error)) {
    // The kernel lists here only the children this one thread made, hence the walk over all tasks.
    std::ifstream list(task->path() / "children");
    for (pid_t child = 0; list >> child;) children.push_back(child);
  }
  return children;
}

std::string numberedText(std::size_t size) {
  std::string text;
  text.reserve(size + 128);
  // Whole lines are added until the size is reached or passed, then the excess is cut off and the
  // last byte overwritten with a newline. Size 1 gives just a newline, size 0 an empty text.
  for (std::size_t line = 0; text.size() < size; ++line) {
    text +=
        "line " + std::to_string(line) + " of the text the keeper keeps, numbered so that a piece out of place shows\n";
  }
  text.resize(size);
  if (!text.empty()) text.back() = '\n';
  return text;
}

::testing::AssertionResult awaitBroughtBack(TestDesktop& desktop, std::size_t seen,
                                            std::chrono::milliseconds patience) {
  const auto end = steady_clock::now() + patience;
  for (;;) {
    const std::vector<SelectionChange> changes = desktop.changes();
    bool emptied = false;
    // Each round rescans from `seen`, and a held entry counts only after an emptied one. With
    // `seen` 3, entry 3 held, 4 emptied and 5 held, success comes at entry 5, not 3.
    for (std::size_t i = seen; i < changes.size(); ++i) {
      if (!changes[i].held) emptied = true;
      if (changes[i].held && emptied) return ::testing::AssertionSuccess();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
    if (left.count() <= 0 || !desktop.awaitChange(changes.size(), false, left)) {
      return ::testing::AssertionFailure()
             << "the clipboard was not " << (emptied ? "" : "emptied and ")
             << "held again (the keeper bringing back what it kept) within " << patience.count() << " ms";
    }
  }
}

platform::FileDescriptor endOf(pid_t pid) {
  return platform::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool ended(const platform::FileDescriptor& end, std::chrono::milliseconds patience) {
  pollfd readable{end.get(), POLLIN, 0};
  // With no patience this only asks and returns at once, as running() needs.
  return ::poll(&readable, 1, static_cast<int>(patience.count())) == 1;
}

KeeperHarness::KeeperHarness(TestDesktop& desktop)
    : desktop_(desktop), reports_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  // The descriptor is non-blocking because takeReports() reads until nothing is left and must not
  // hang there.
  if (!reports_ || ::inotify_add_watch(reports_.get(), captures_.path().c_str(), IN_CREATE | IN_DELETE) < 0) {
    throw std::runtime_error("cannot watch the keeper's capture directory");
  }
}

KeeperHarness::~KeeperHarness() {
  // Before start() pid_ is 0, and kill() with 0 would signal the test's own process group.
  if (pid_ <= 0 || !running()) return;
  ::kill(pid_, SIGTERM);
  EXPECT_TRUE(ended(end_, kPatience)) << "the keeper did not end within 30 s of SIGTERM";
  // Only the foreground keeper has an exit status to check; a detached one is known just by its
  // pidfd.
  if (foreground_) {
    const int status = foreground_->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the keeper ended on SIGTERM with status " << status;
  }
}

std::vector<std::string> KeeperHarness::environment() const {
  std::vector<std::string> environment = desktop_.environment();
  environment.push_back("TMPDIR=" + captures_.path());
  return environment;
}

void KeeperHarness::start(const std::vector<std::string>& arguments, const std::string& program) {
  if (desktop_.isX11()) {
    // In the foreground: it takes the clipboard manager's role after its
    // watchers are made.
    std::vector<std::string> foreground = arguments;
    foreground.push_back("--foreground");
    foreground_ = std::make_unique<BackgroundProcess>(program, foreground, BackgroundOptions{environment()});
    pid_ = foreground_->pid();
    end_ = endOf(pid_);
    X11TestClient client(desktop_.displayVariable().substr(std::string("DISPLAY=").size()));
    // Waiting also stops when the keeper exits early, so the second running() check tells that
    // apart from success.
    if (!eventually([&] { return client.selectionOwner("CLIPBOARD_MANAGER") != XCB_NONE || !running(); }) ||
        !running()) {
      throw std::runtime_error("the keeper did not become the clipboard manager");
    }
    return;
  }
  // Detached: the call returns once the keeper holds its lock and watches.
  ChildOptions options;
  options.environment = environment();
  const ChildResult started = runChild(program, arguments, options);
  if (started.exitStatus != 0) throw std::runtime_error("the keeper did not start: " + started.err);
  const std::string socket = desktop_.displayVariable().substr(std::string("WAYLAND_DISPLAY=").size());
  pid_ = waylandKeeperProcess(socket, desktop_.runtimeDirectory().path());
  if (pid_ <= 0) {
    throw std::runtime_error("no process holds " + waylandKeeperLock(socket, desktop_.runtimeDirectory().path()));
  }
  end_ = endOf(pid_);
  if (!end_) throw std::runtime_error("cannot watch the keeper's end");
}

bool KeeperHarness::running() const { return end_ && !ended(end_); }

void KeeperHarness::signal(int signal) {
  ::kill(pid_, signal);
  // Other signals return without waiting, since the keeper may handle them and live on.
  if (signal != SIGKILL) return;
  EXPECT_TRUE(ended(end_, kPatience)) << "the keeper did not end on SIGKILL";
  if (foreground_) foreground_->stop();
}

void KeeperHarness::takeReports(int milliseconds) {
  pollfd readable{reports_.get(), POLLIN, 0};
  if (::poll(&readable, 1, milliseconds) != 1) return;
  // Events are read in place through a cast pointer, so the buffer needs their alignment.
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(reports_.get(), buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_ISDIR) != 0 && event->len > 0) {
        if ((event->mask & IN_CREATE) != 0) begun_.emplace_back(event->name);
        if ((event->mask & IN_DELETE) != 0) ended_.emplace(event->name);
      }
      // Records vary in length: `len` counts the name with its padding, so a 16-byte header with
      // `len` 16 moves on by 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

int KeeperHarness::capturesBegun() {
  takeReports(0);
  return static_cast<int>(begun_.size());
}

int KeeperHarness::capturesEnded() {
  takeReports(0);
  return static_cast<int>(ended_.size());
}

::testing::AssertionResult KeeperHarness::awaitCapturesBegun(int count) {
  const auto end = steady_clock::now() + kPatience;
  // The first look does not wait; later ones wait up to 100 ms each, so the deadline is checked
  // regularly.
  for (takeReports(0); static_cast<int>(begun_.size()) < count; takeReports(100)) {
    if (steady_clock::now() > end) {
      return ::testing::AssertionFailure()
             << "the keeper's capture " << count << " did not begin within 30 s (" << begun_.size() << " did)";
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult KeeperHarness::awaitCaptureEnded(int ordinal) {
  if (const auto begun = awaitCapturesBegun(ordinal); !begun) return begun;
  // Ordinals start at 1, and the wait above ensures the entry exists. The name is copied because
  // takeReports() may grow begun_ and move its strings.
  const std::string name = begun_[static_cast<std::size_t>(ordinal - 1)];
  // This minute starts once the capture has begun, so the whole call can take about 90 s.
  const auto end = steady_clock::now() + std::chrono::seconds(60);
  for (takeReports(0); !ended_.contains(name); takeReports(100)) {
    if (steady_clock::now() > end) {
      return ::testing::AssertionFailure()
             << "the keeper's capture " << ordinal << " (" << name << ") did not end within 60 s";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vesk::testing
