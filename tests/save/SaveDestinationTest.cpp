// Where clipboard-snapshot-save puts the file: standard output for FILE -
// (never a terminal), a regular file only (a link, device, directory or FIFO
// is left as it is, --force or not), and a file system other than TMPDIR's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>

#include "ClipboardSnapshotFile.h"
#include "ProcessWait.h"
#include "SaveCommand.h"

extern char** environ;

namespace vesk::testing {
namespace {

// Views the captured output as bytes without copying it first, so `content` must outlive the call.
ClipboardSnapshotHelperResponse decoded(const std::string& content) {
  return decodeClipboardSnapshot(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

// The same snapshot that would go to FILE is decoded from standard output. Both directories must
// be empty afterwards: files_ is the working directory, where a file literally named - would
// appear, and temporary_ is TMPDIR.
TEST_F(SaveCommandTest, DashWritesTheSnapshotToStandardOutputAndMakesNoFile) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:piped"});
  const ChildResult result = save({"-"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto response = decoded(result.out);
  ASSERT_TRUE(response.snapshot);
  EXPECT_TRUE(response.snapshot->items ==
              (std::vector<ClipboardSnapshotWire::Item>{{{{"UTF8_STRING", bytesOf("piped")}}}}));
  EXPECT_EQ(files_.entries(), std::vector<std::string>{}) << "a file named - was made";
  EXPECT_EQ(temporary_.entries(), std::vector<std::string>{});
}

TEST_F(SaveCommandTest, DashWritesTheFailureToStandardOutputWithStatusOne) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:too long"});
  // The text is 8 bytes long against a limit of 3, so the capture fails with byte-limit. The
  // failure is itself a decodable response and still goes to standard output, while the message
  // for people goes to stderr.
  const ChildResult result = save({"--maximum-bytes", "3", "-"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err,
            "clipboard-snapshot-save: the clipboard was not captured: byte-limit (written to standard output)\n");
  EXPECT_EQ(decoded(result.out).failure, "byte-limit");
  EXPECT_EQ(files_.entries(), std::vector<std::string>{});
}

struct TerminalRun {
  // Stays -1 when the child ends by a signal, which no expected status matches.
  int exitStatus = -1;
  std::string err;
};

// Runs save with a pseudo-terminal as standard output.
TerminalRun runOnTerminal(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                          const std::string& directory) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  int err[2];
  if (terminal < 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("no pty or pipe");
  std::vector<std::string> argv{VESK_SAVE_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers;
  for (std::string& argument : argv) argvPointers.push_back(argument.data());
  argvPointers.push_back(nullptr);
  std::vector<std::string> environmentCopy = environment;
  std::vector<char*> environmentPointers;
  for (std::string& variable : environmentCopy) environmentPointers.push_back(variable.data());
  environmentPointers.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(terminal, STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    ::execve(VESK_SAVE_PATH, argvPointers.data(), environmentPointers.data());
    ::_exit(127);
  }
  ::close(terminal);
  ::close(err[1]);
  TerminalRun run;
  char buffer[4096];
  // Save refuses a terminal before it does anything else: a minute is a
  // safety net against a hung run, not a timing assertion.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    pollfd readable{err[0], POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
      break;  // killed below, and said
    }
    const ssize_t n = ::read(err[0], buffer, sizeof buffer);
    if (n > 0) run.err.append(buffer, static_cast<std::size_t>(n));
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::close(err[0]);
  const Reaped reaped = reapByDeadline(pid, deadline);
  const int status = reaped.status;
  if (reaped.overran) ADD_FAILURE() << "clipboard-snapshot-save on a terminal did not end within a minute";
  ::close(master);
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  return run;
}

// --force must not lift the refusal. The owner's output stays empty, which shows that the terminal
// is checked before the clipboard is asked for anything.
TEST_F(SaveCommandTest, DashIsRefusedWhenStandardOutputIsATerminal) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:content"});
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"-"}, {"--force", "-"}}) {
    const TerminalRun run =
        runOnTerminal(arguments, {"DISPLAY=" + server_.display(), "TMPDIR=" + temporary_.path()}, files_.path());
    EXPECT_EQ(run.exitStatus, 64);
    EXPECT_EQ(run.err,
              "clipboard-snapshot-save: standard output is a terminal; FILE - needs it redirected to a file or a "
              "pipe\n");
  }
  EXPECT_TRUE(owner.process->linesSoFar().empty()) << "the clipboard was read";
  EXPECT_EQ(files_.entries(), std::vector<std::string>{});
  EXPECT_EQ(temporary_.entries(), std::vector<std::string>{});
}

// What identifies an entry and what it leads to, to tell that it was left as it was.
std::string fingerprint(const std::string& path) {
  // statusOf uses lstat, so a link is described itself and not what it points to. The inode number
  // reveals an entry replaced by another of the same kind, and st_rdev tells which device a device
  // node stands for.
  const struct stat status = statusOf(path);
  std::string print =
      std::to_string(status.st_mode) + " " + std::to_string(status.st_ino) + " " + std::to_string(status.st_rdev);
  if (S_ISLNK(status.st_mode)) {
    const auto target = std::filesystem::read_symlink(path);
    print += " -> " + target.string();
    // A relative target is resolved from the link's directory, so target becomes directory/target,
    // while an absolute one such as /dev/null replaces the whole path.
    const auto resolved = std::filesystem::path(path).parent_path() / target;
    // Content is read just from a regular file: a dangling link has none, and a device is left
    // unread. This catches a save that wrote through the link, which would leave the link itself
    // unchanged.
    if (std::filesystem::is_regular_file(resolved)) print += " holding " + readFile(resolved);
  }
  if (S_ISDIR(status.st_mode))
    print += " with " + std::to_string(std::distance(std::filesystem::directory_iterator(path), {}));
  return print;
}

// One kind of entry that save must refuse. `make` runs inside the test, once files_ exists, and
// may return a path outside that directory, as the Device case does.
struct NotRegularCase {
  std::string name;
  // Makes the thing in `directory`; returns FILE.
  std::function<std::string(const std::string& directory)> make;
  // Worded with its article, because it is inserted as it stands into the expected message.
  std::string kind;
};

void PrintTo(const NotRegularCase& tested, std::ostream* out) { *out << tested.name; }

class NotARegularFileTest : public SaveCommandTest, public ::testing::WithParamInterface<NotRegularCase> {};

// The fingerprint and the directory listing are taken before the first run, and both runs are
// compared with them. They use the same entry, so damage done without --force would show in the
// second run as well.
TEST_P(NotARegularFileTest, IsRefusedWithOrWithoutForceAndLeftAsItWas) {
  const auto owner = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:content"});
  const std::string file = GetParam().make(files_.path());
  const std::string before = fingerprint(file);
  const std::vector<std::string> madeEntries = files_.entries();
  for (const auto& options : std::vector<std::vector<std::string>>{{}, {"--force"}}) {
    std::vector<std::string> arguments = options;
    arguments.push_back(file);
    const ChildResult result = save(arguments);
    EXPECT_EQ(result.exitStatus, 73) << (options.empty() ? "without" : "with") << " --force";
    EXPECT_EQ(result.err, "clipboard-snapshot-save: " + file + " is " + GetParam().kind +
                              ", not a regular file; it is never replaced\n");
    EXPECT_EQ(fingerprint(file), before);
    EXPECT_EQ(files_.entries(), madeEntries);
  }
  EXPECT_TRUE(owner.process->linesSoFar().empty()) << "the clipboard was read";
  EXPECT_EQ(temporary_.entries(), std::vector<std::string>{});
}

// The target is stored as given and need not exist, which is how the dangling link is made.
std::string linkTo(const std::string& directory, const std::string& target) {
  const std::string file = directory + "/clip.plist";
  std::filesystem::create_symlink(target, file);
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, NotARegularFileTest,
    ::testing::Values(NotRegularCase{"LinkToARegularFile",
                                     [](const std::string& directory) {
                                       // The content is part of the fingerprint, so a write
                                       // through the link would be noticed.
                                       writeFile(directory + "/target", "old");
                                       return linkTo(directory, "target");
                                     },
                                     "a symbolic link"},
                      NotRegularCase{"DanglingLink",
                                     [](const std::string& directory) { return linkTo(directory, "missing"); },
                                     "a symbolic link"},
                      // As /dev/stdout is, to a terminal's device.
                      NotRegularCase{"LinkToADevice",
                                     [](const std::string& directory) { return linkTo(directory, "/dev/null"); },
                                     "a symbolic link"},
                      NotRegularCase{"Device", [](const std::string&) { return std::string("/dev/null"); }, "a device"},
                      NotRegularCase{"Directory",
                                     [](const std::string& directory) {
                                       std::filesystem::create_directory(directory + "/clip.plist");
                                       return directory + "/clip.plist";
                                     },
                                     "a directory"},
                      NotRegularCase{"Fifo",
                                     [](const std::string& directory) {
                                       const std::string file = directory + "/clip.plist";
                                       // Nothing holds the other end, so a plain blocking open of
                                       // the FIFO would hang; the refusal has to come from looking
                                       // at its type.
                                       if (::mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
                                       return file;
                                     },
                                     "a FIFO"}),
    CaseName{});

// A private directory on a file system other than /tmp's, removed afterwards.
class OtherFileSystem {
 public:
  OtherFileSystem() {
    std::string pattern = "/dev/shm/clipboard-snapshot-save-test.XXXXXX";
    // mkdtemp fills in the X characters in place, so it needs the string's own buffer. On failure
    // path_ stays empty, which the test takes as a reason to skip and the destructor as nothing to
    // remove.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OtherFileSystem() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  // A copy would remove the same directory a second time, possibly while the first was still in
  // use.
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(SaveCommandTest, FileOnAnotherFileSystemThanTmpdirIsCopiedWholeWithOrWithoutForce) {
  OtherFileSystem other;
  // Different device numbers are what make a plain rename from TMPDIR to FILE impossible. The
  // empty path is tested first, so that statusOf is not asked about it.
  if (other.path().empty() || statusOf(other.path()).st_dev == statusOf(files_.path()).st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const auto owner = startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:copied"});
  const std::string file = files_ / "clip.plist";
  ChildOptions options;
  // runChild is called directly because save() would add temporary_ as TMPDIR, and this test needs
  // it on the other file system.
  options.environment = {"DISPLAY=" + server_.display(), "TMPDIR=" + other.path()};
  // The order matters: the first run creates the file, and the second finds it there and needs
  // --force to replace it.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{file}, {"--force", file}}) {
    const ChildResult result = runChild(VESK_SAVE_PATH, arguments, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The mask drops the file type and keeps the permission bits, so the copy must be readable and
    // writable by its owner alone.
    EXPECT_EQ(statusOf(file).st_mode & 07777, 0600u);
    const auto response = readClipboardSnapshotFile(file);
    ASSERT_TRUE(response.snapshot);
    EXPECT_EQ(response.snapshot->items[0].representations[0].data, bytesOf("copied"));
    EXPECT_EQ(files_.entries(), std::vector<std::string>{"clip.plist"}) << "a temporary file was left";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.path()), {}), 0);
  }
}

}  // namespace
}  // namespace vesk::testing
