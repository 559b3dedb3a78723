// The private directories save and keep run the helper in, with real
// directories and processes: each is locked by its maker for its whole life,
// so that one whose maker was killed (SIGKILL, which no cleanup survives) is
// told stale and removed with its files by the next sweep of its prefix,
// while a live one, another user's, a link, or anything not made as ours is
// left as it is.

#include "PrivateDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "posix/FileDescriptor.h"
#include "TemporaryDirectory.h"
#include "X11HelperFixture.h"

namespace vesk::helper {
namespace {

using testing::TemporaryDirectory;

constexpr uid_t kNobody = 65534;
const std::string kPrefix = kKeepDirectoryPrefix;

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Whether someone holds the lock on the directory at `path`.
bool locked(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
  const bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(descriptor);
  return held;
}

// A directory of ours as a dead maker leaves it: 0700, unlocked, the
// helper's file and its hidden temporary one inside.
void plantStale(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  testing::writeFile(path + "/snapshot.plist", "clipboard content");
  testing::writeFile(path + "/.snapshot.plist.tmp", "clipboard content");
}

// plantStale for a table's row.
void plantStaleAt(const std::string& path, const std::string&) { plantStale(path); }

// A process that makes a private directory in `parent`, writes the helper's
// file into it, says where it is and then waits to be killed.
class Maker {
 public:
  explicit Maker(const std::string& parent) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe[0]);
      PrivateDirectory directory(parent, kPrefix);
      testing::writeFile(directory.path() + "/snapshot.plist", "clipboard content");
      const std::string said = directory.path() + "\n";
      if (::write(pipe[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(pipe[1]);
    char buffer[4096];
    ssize_t got = 0;
    while (path_.find('\n') == std::string::npos && (got = ::read(pipe[0], buffer, sizeof buffer)) > 0) {
      path_.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    if (path_.find('\n') == std::string::npos) throw std::runtime_error("the maker did not make its directory");
    path_.pop_back();
  }
  ~Maker() { kill(); }

  const std::string& path() const { return path_; }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

TEST(PrivateDirectoryTest, OneWhoseMakerWasKilledIsRemovedWithItsFilesAndALiveOneIsLeft) {
  const TemporaryDirectory parent;
  Maker killed(parent.path());
  Maker alive(parent.path());
  ASSERT_NE(killed.path(), alive.path());
  EXPECT_TRUE(locked(killed.path()));
  EXPECT_EQ(PrivateDirectory::removeStale(parent.path(), kPrefix), 0u) << "a live directory was removed";

  killed.kill();
  ASSERT_TRUE(exists(killed.path() + "/snapshot.plist")) << "SIGKILL left nothing: nothing to show";
  EXPECT_FALSE(locked(killed.path())) << "the lock outlived its maker";
  EXPECT_EQ(PrivateDirectory::removeStale(parent.path(), kPrefix), 1u);
  EXPECT_FALSE(exists(killed.path()));
  EXPECT_TRUE(exists(alive.path() + "/snapshot.plist"));
  EXPECT_TRUE(locked(alive.path()));
}

TEST(PrivateDirectoryTest, IsLockedForItsWholeLifeAndMakingOneRemovesTheStaleOnes) {
  const TemporaryDirectory parent;
  plantStale(parent / (kPrefix + ".Stale1"));
  {
    PrivateDirectory made(parent.path(), kPrefix);
    EXPECT_FALSE(exists(parent / (kPrefix + ".Stale1")));
    EXPECT_EQ(made.path().rfind(parent.path() + "/" + kPrefix + ".", 0), 0u) << made.path();
    struct stat status {};
    ASSERT_EQ(::lstat(made.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_TRUE(locked(made.path()));
    testing::writeFile(made.path() + "/snapshot.plist", "clipboard content");
    made.remove();
    EXPECT_FALSE(exists(made.path()));
    made.remove();  // again: nothing happens
  }
  EXPECT_EQ(parent.entries(), std::vector<std::string>{});
}

TEST(PrivateDirectoryTest, TheDefaultPrefixIsSavesAndEachSweepsOnlyItsOwn) {
  const TemporaryDirectory parent;
  plantStale(parent / (std::string(kSaveDirectoryPrefix) + ".Stale1"));
  plantStale(parent / (kPrefix + ".Stale1"));
  PrivateDirectory made(parent.path());
  EXPECT_EQ(made.path().rfind(parent.path() + "/" + kSaveDirectoryPrefix + ".", 0), 0u) << made.path();
  EXPECT_FALSE(exists(parent / (std::string(kSaveDirectoryPrefix) + ".Stale1")));
  EXPECT_TRUE(exists(parent / (kPrefix + ".Stale1")));
}

// One thing in the parent that the sweep must leave alone.
struct LeftCase {
  std::string name;
  std::string entry;  // its name in the parent
  // Makes it; `elsewhere` is a directory of the test's outside the parent.
  std::function<void(const std::string& path, const std::string& elsewhere)> plant;
  // What must still be there afterwards, relative to the entry ("" is the
  // entry itself) or, starting with '/', to `elsewhere`.
  std::vector<std::string> kept;
  // Held locked by this process, through a descriptor of its own, as its
  // maker does.
  bool held = false;
};

void PrintTo(const LeftCase& tested, std::ostream* out) { *out << tested.name; }

class LeftAloneTest : public ::testing::TestWithParam<LeftCase> {};

TEST_P(LeftAloneTest, ByTheSweep) {
  const TemporaryDirectory parent;
  const TemporaryDirectory elsewhere;
  const LeftCase& tested = GetParam();
  const std::string path = parent / tested.entry;
  tested.plant(path, elsewhere.path());
  platform::FileDescriptor held;
  if (tested.held) {
    held = platform::FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  }
  // A stale one beside it shows that the sweep ran.
  plantStale(parent / (kPrefix + ".Stale1"));
  EXPECT_EQ(PrivateDirectory::removeStale(parent.path(), kPrefix), 1u);
  EXPECT_FALSE(exists(parent / (kPrefix + ".Stale1")));
  for (const std::string& kept : tested.kept) {
    const std::string at = kept.starts_with("/") ? elsewhere.path() + kept : kept.empty() ? path : path + "/" + kept;
    EXPECT_TRUE(exists(at)) << at << " was removed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LeftAloneTest,
    ::testing::Values(
        LeftCase{"AnotherUsers",
                 kPrefix + ".Theirs",
                 [](const std::string& path, const std::string&) {
                   plantStale(path);
                   ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
                 },
                 {"", "snapshot.plist"}},
        LeftCase{"ALinkToAStaleLookingDirectory",
                 kPrefix + ".Linked",
                 [](const std::string& path, const std::string& elsewhere) {
                   plantStale(elsewhere + "/target");
                   ASSERT_EQ(::symlink((elsewhere + "/target").c_str(), path.c_str()), 0);
                 },
                 {"", "/target", "/target/snapshot.plist"}},
        LeftCase{"NotPrivate",
                 kPrefix + ".Opened",
                 [](const std::string& path, const std::string&) {
                   plantStale(path);
                   ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
                 },
                 {"", "snapshot.plist"}},
        LeftCase{"AnotherPrefix", "clipboard-snapshot-other.Stale1", plantStaleAt, {"", "snapshot.plist"}},
        LeftCase{"ALongerName", kPrefix + ".Stale12", plantStaleAt, {"", "snapshot.plist"}},
        LeftCase{"AFile",
                 kPrefix + ".AFile1",
                 [](const std::string& path, const std::string&) { testing::writeFile(path, "not a directory"); },
                 {""}},
        LeftCase{"AFifo",
                 kPrefix + ".AFifo1",
                 [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                 {""}},
        LeftCase{"OneHoldingADirectory",
                 kPrefix + ".Nested",
                 [](const std::string& path, const std::string&) {
                   plantStale(path);
                   ASSERT_EQ(::mkdir((path + "/inner").c_str(), 0700), 0);
                 },
                 {"", "snapshot.plist", "inner"}},
        LeftCase{"OneLockedByItsMaker",
                 kPrefix + ".Locked",
                 plantStaleAt,
                 {"", "snapshot.plist"},
                 /*held=*/true}),
    testing::CaseName());

}  // namespace
}  // namespace vesk::helper
