// clipboard-snapshot-keep --history end to end, on a private Xvfb, a headless
// sway and the fake compositor announcing ext-data-control, with real owners
// and copy tools: what is recorded is every type byte for byte in the
// owner's order, newest first, across restarts (and found and offered again
// by clipboard-snapshot-history in a later session), PRIMARY only when asked, an
// equal copy moved to the top, never a secret, and on X11 a content its
// owner had kept before exiting (SAVE_TARGETS) recorded whole and once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BackendRows.h"
#include "ChildProcess.h"
#include "ClipboardHistory.h"
#include "Eventually.h"
#include "KeeperHistoryFixture.h"
#include "Pattern.h"
#include "SensitiveContent.h"
#include "TestDesktop.h"

namespace vesk::testing {
namespace {

using std::chrono::steady_clock;

// A scripted owner's script and what it offers, type by type.
struct Offer {
  std::vector<std::string> script;
  Types types;
};

Offer richOffer(TestDesktop& desktop, const std::string& textContent, std::size_t large) {
  return {{"text/plain=text:" + textContent, "text/html=hex:3c623e00ff3c2f623e", "image/png=hex:89504e470d0a1a0a00ff",
           "application/x-vesk-large=" + desktop.largeAction(large)},
          {{"text/plain", textContent},
           {"text/html", std::string("<b>\0\xff</b>", 9)},
           {"image/png", std::string("\x89PNG\r\n\x1a\n\x00\xff", 10)},
           {"application/x-vesk-large", text(patternBytes(0, large))}}};
}

class KeeperHistoryTest : public KeeperHistoryBase, public ::testing::WithParamInterface<Backend> {
 protected:
  KeeperHistoryTest() : KeeperHistoryBase(GetParam()) {}
};

TEST_P(KeeperHistoryTest, EveryCopyIsRecordedWithEveryTypeByteForByteNewestFirst) {
  ASSERT_TRUE(startKeeper({"--history-file", store()}));
  const Offer rich = richOffer(*desktop_, "kept text", 300000);
  DesktopOwner owner = desktop_->startOwner(rich.script);
  ASSERT_TRUE(harness_.awaitCaptureEnded(1));
  ASSERT_EQ(desktop_->listTypes().size(), rich.types.size());
  const auto copy = copyAndAwait("copied with the copy tool", 2);
  const Types copied = asCopied("copied with the copy tool");
  ASSERT_TRUE(awaitContents(store(), {copied, rich.types}));

  const std::vector<ClipboardHistoryEntry> listed = entries(store());
  ASSERT_EQ(listed.size(), 2u);
  for (const ClipboardHistoryEntry& entry : listed) {
    EXPECT_EQ(entry.selection, "CLIPBOARD");
    EXPECT_FALSE(entry.pinned);
  }
  EXPECT_GE(listed[0].copiedAt, listed[1].copiedAt);
  EXPECT_EQ(listed[1].typeCount, 4);
  EXPECT_EQ(errors(), "");
}

TEST_P(KeeperHistoryTest, ARestartedKeeperAddsToTheSameDefaultHistory) {
  const std::string defaultStore = data_ / "share/vesk-clipboard-snapshot/history.sqlite";
  ASSERT_TRUE(startKeeper({"--history"}));
  auto first = copyAndAwait("before the restart", 1);
  const Types before = asCopied("before the restart");
  ASSERT_TRUE(awaitContents(defaultStore, {before}));
  const int status = keeper_.stop();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << errors();

  // What the clipboard holds when it starts is captured again: the same
  // content, so the same entry.
  ASSERT_TRUE(startKeeper({"--history"}));
  ASSERT_TRUE(harness_.awaitCaptureEnded(2));
  const auto second = copyAndAwait("after the restart", 3);
  ASSERT_TRUE(awaitContents(defaultStore, {asCopied("after the restart"), before}));

  struct stat file {};
  struct stat directory {};
  ASSERT_EQ(::stat(defaultStore.c_str(), &file), 0);
  ASSERT_EQ(::stat((data_ / "share/vesk-clipboard-snapshot").c_str(), &directory), 0);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(directory.st_mode & 07777, 0700u);
}

TEST_P(KeeperHistoryTest, AnEqualCopyMovesItsEntryToTheTop) {
  ASSERT_TRUE(startKeeper({"--history-file", store()}));
  auto a = copyAndAwait("content A", 1);
  const Types contentA = asCopied("content A");
  auto b = copyAndAwait("content B", 2);
  const Types contentB = asCopied("content B");
  ASSERT_TRUE(awaitContents(store(), {contentB, contentA}));
  auto again = copyAndAwait("content A", 3);
  ASSERT_TRUE(awaitContents(store(), {contentA, contentB}));
  const std::vector<ClipboardHistoryEntry> listed = entries(store());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_GE(listed[0].copiedAt, listed[1].copiedAt);
}

TEST_P(KeeperHistoryTest, ASecretNeverReachesTheHistory) {
  const std::string secret = "hunter2 correct horse battery staple 6f1d";
  ASSERT_TRUE(startKeeper({"--history-file", store()}));
  DesktopOwner marked = desktop_->startOwner({"text/plain=text:" + secret, kPasswordManagerHint + "=text:secret"});
  ASSERT_TRUE(harness_.awaitCaptureEnded(1));
  // Recorded in the order they were kept: once the next copy is in, the
  // secret would have been before it.
  const auto next = copyAndAwait("after the secret", 2);
  ASSERT_TRUE(awaitContents(store(), {asCopied("after the secret")}));

  const auto searched = [&](const char* when) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const std::string file = store() + suffix;
      if (!std::filesystem::exists(file)) continue;
      EXPECT_EQ(readFile(file).find(secret), std::string::npos) << "the secret is in " << file << " " << when;
    }
  };
  searched("while the keeper runs");
  const int status = keeper_.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  searched("once the keeper ended");
  EXPECT_EQ(entries(store()).size(), 1u);
}

TEST_P(KeeperHistoryTest, ACopyIsFoundAndRestoredByteForByteInALaterSession) {
  const std::string defaultStore = data_ / "share/vesk-clipboard-snapshot/history.sqlite";
  ASSERT_TRUE(startKeeper({"--history"}));
  const Offer rich = richOffer(*desktop_, "the zebracrossing memo", 300000);
  {
    DesktopOwner owner = desktop_->startOwner(rich.script);
    ASSERT_TRUE(harness_.awaitCaptureEnded(1));
    ASSERT_TRUE(awaitContents(defaultStore, {rich.types}));
  }
  const int status = keeper_.stop();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << errors();

  // The next session: another display server, nothing of the first one's
  // left but the user's files.
  const std::unique_ptr<TestDesktop> later = TestDesktop::start(GetParam());
  ChildOptions options;
  options.environment = later->environment();
  options.environment.push_back("HOME=" + data_.path());
  options.environment.push_back("XDG_DATA_HOME=" + (data_ / "share"));
  const ChildResult found = runChild(VESK_HISTORY_PATH, {"search", "--format", "{id}", "ZEBRACROSSING"}, options);
  ASSERT_EQ(found.exitStatus, 0) << found.err;
  ASSERT_FALSE(found.out.empty()) << "the search found nothing";
  const std::string id = found.out.substr(0, found.out.find('\n'));
  const ChildResult restored = runChild(VESK_HISTORY_PATH, {"restore", id}, options);
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;

  std::vector<std::string> types;
  for (const auto& [type, bytes] : rich.types) types.push_back(type);
  EXPECT_EQ(later->listTypes(), types);
  for (const auto& [type, bytes] : rich.types) {
    const ChildResult read = later->read(type);
    ASSERT_EQ(read.exitStatus, 0) << type << ": " << read.err;
    EXPECT_TRUE(read.out == bytes) << type << ": read " << read.out.size() << " bytes, copied " << bytes.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, KeeperHistoryTest, ::testing::ValuesIn(kEveryBackend), BackendName());

// What only X11 has: an owner that asks the clipboard manager to keep its
// content before it exits (SAVE_TARGETS, GTK's store).
class KeeperHistoryX11Test : public KeeperHistoryBase {
 protected:
  KeeperHistoryX11Test() : KeeperHistoryBase(Backend::x11) {}
};

// The save names one type, which is all that comes back; the history has
// the content as it was copied, whole and once.
TEST_F(KeeperHistoryX11Test, AStoredContentIsRecordedWholeAndOnce) {
  ASSERT_TRUE(startKeeper({"--history-file", store()}));
  const TemporaryDirectory home;
  BackgroundOptions options;
  options.environment = {desktop_->displayVariable(),
                         "HOME=" + home.path(),
                         "XDG_RUNTIME_DIR=" + home.path(),
                         "GDK_BACKEND=x11",
                         "NO_AT_BRIDGE=1",
                         "GTK_A11Y=none",
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                         "PATH=/usr/bin:/bin"};
  BackgroundProcess gtk(VESK_PYTHON,
                        {VESK_TOOLKIT_OWNER, "gtk3", "CLIPBOARD", "text:stored by GTK", "store:UTF8_STRING"}, options);
  ASSERT_EQ(gtk.readLine(std::chrono::seconds(60)), "ready");
  const auto stored = gtk.readLine(std::chrono::seconds(60));
  ASSERT_TRUE(stored && stored->starts_with("stored ")) << "store() did not return";
  gtk.stop();  // it exits once store() returns
  ASSERT_TRUE(awaitBroughtBack(*desktop_, 0));
  EXPECT_EQ(desktop_->listTypes(), std::vector<std::string>{"UTF8_STRING"});
  // Recorded in the order they were kept: once this copy is in, GTK's
  // captures were before it.
  const auto next = copyAndAwait("after GTK", harness_.capturesBegun() + 1);
  const Types after = asCopied("after GTK");
  std::vector<ClipboardHistoryEntry> listed;
  ASSERT_TRUE(eventually([&] {
    listed = entries(store());
    return !listed.empty() && listed.front().preview == "after GTK";
  })) << errors();
  ASSERT_EQ(listed.size(), 2u);
  const Types gtkTypes = typesOf(ClipboardHistoryReader(store()), listed[1].id);
  EXPECT_GT(gtkTypes.size(), 1u) << "only what came back was recorded";
  for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
    EXPECT_NE(std::find(gtkTypes.begin(), gtkTypes.end(), std::pair<std::string, std::string>(type, "stored by GTK")),
              gtkTypes.end())
        << type;
  }
}

// Waits until PRIMARY, after its first `seen` changes, was emptied and held
// again: its owner went and the keeper took it.
::testing::AssertionResult awaitPrimaryBroughtBack(TestDesktop& desktop, std::size_t seen) {
  const auto end = steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::vector<SelectionChange> changes = desktop.changes(true);
    bool emptied = false;
    for (std::size_t i = seen; i < changes.size(); ++i) {
      if (!changes[i].held) emptied = true;
      if (changes[i].held && emptied) return ::testing::AssertionSuccess();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
    if (left.count() <= 0 || !desktop.awaitChange(changes.size(), true, left)) {
      return ::testing::AssertionFailure() << "PRIMARY was not emptied and held again by the keeper within 30 s";
    }
  }
}

struct PrimaryRow {
  const char* name;
  std::vector<std::string> arguments;
  bool recorded;
  std::vector<Backend> backends;
};

// The fake compositor keeps no PRIMARY.
const std::vector<PrimaryRow> kPrimaryRows{
    {"KeptButNotRecordedWithHistoryAlone", {"--primary", "--history"}, false, {kX11, kWlr}},
    {"RecordedWithHistoryPrimary", {"--history-primary"}, true, {kX11, kWlr}},
};

class KeeperHistoryPrimaryTest : public ::testing::TestWithParam<OnBackend<PrimaryRow>> {
 protected:
  KeeperHistoryPrimaryTest() : desktop_(TestDesktop::start(GetParam().backend)), harness_(*desktop_) {}
  std::unique_ptr<TestDesktop> desktop_;
  KeeperHarness harness_;
  TemporaryDirectory data_;
  ForegroundKeeper keeper_;
};

TEST_P(KeeperHistoryPrimaryTest, PrimaryIsRecordedOnlyWhenAsked) {
  const PrimaryRow& row = GetParam().row;
  const std::string store = data_ / "history.sqlite";
  std::vector<std::string> arguments = row.arguments;
  arguments.insert(arguments.end(), {"--history-file", store});
  ASSERT_TRUE(keeper_.start(*desktop_, harness_.environment(), arguments, data_ / "keeper.err"));

  DesktopOwner selected = desktop_->startOwner({"text/plain=text:selected with the mouse"}, true);
  ASSERT_TRUE(harness_.awaitCaptureEnded(1));
  // Brought back once it goes: its capture was handed on before that.
  const std::size_t seen = desktop_->changes(true).size();
  selected.process->stop();
  ASSERT_TRUE(awaitPrimaryBroughtBack(*desktop_, seen));
  EXPECT_EQ(desktop_->read("text/plain", true).out, "selected with the mouse");

  const std::string copied = "copied after the selection";
  auto copy = desktop_->startCopy(Bytes(copied.begin(), copied.end()));
  ASSERT_TRUE(harness_.awaitCaptureEnded(2));
  std::vector<ClipboardHistoryEntry> listed;
  ASSERT_TRUE(eventually([&] {
    try {
      listed = ClipboardHistoryReader(store).list(10);
    } catch (const ClipboardHistoryError&) {
      return false;
    }
    return !listed.empty() && listed.front().preview == copied;
  })) << "the copy was not recorded: "
      << readFile(data_ / "keeper.err");
  ASSERT_EQ(listed.size(), row.recorded ? 2u : 1u);
  EXPECT_EQ(listed[0].selection, "CLIPBOARD");
  if (row.recorded) {
    EXPECT_EQ(listed[1].selection, "PRIMARY");
    EXPECT_EQ(typesOf(ClipboardHistoryReader(store), listed[1].id), (Types{{"text/plain", "selected with the mouse"}}));
  }
  const int status = keeper_.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(X11, KeeperHistoryPrimaryTest, ::testing::ValuesIn(rowsOn(kX11, kPrimaryRows)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandWlr, KeeperHistoryPrimaryTest, ::testing::ValuesIn(rowsOn(kWlr, kPrimaryRows)),
                         RowName());

}  // namespace
}  // namespace vesk::testing
