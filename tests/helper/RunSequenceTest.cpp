// The run sequence with a scripted clipboard behind it, in process: what the
// reader returns is encoded and written whatever it says, text that cannot be
// encoded ends with 74 and no file, and a refused invocation never reaches the
// clipboard service.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ClipboardSnapshotHelperMain.h"
#include "PlistOracle.h"
#include "ResponseBuilders.h"
#include "ScriptedPasteboard.h"
#include "TemporaryDirectory.h"

namespace vesk {
namespace {

using testing::bytesOf;
using testing::failureOf;
using testing::Item;
using testing::itemOf;
using testing::PasteboardScript;
using testing::scriptOf;
using testing::snapshotOf;

struct RunCase {
  std::string name;
  PasteboardScript script;
  std::string maximumItems;
  int status;
  std::optional<ClipboardSnapshotHelperResponse> written;  // nullopt: no file
};

// Runs one case with real argument parsing and real file output; only the clipboard service is
// scripted. The types and bytes limits stay at 100, so of the limits only the item limit can end a
// case here.
void expectRun(const RunCase& c) {
  // TMPDIR points at the same directory as the output file, so a temporary file left behind there
  // would show up in the entries checks below.
  testing::TemporaryDirectory directory;
  int servicesMade = 0;
  const int status = ClipboardSnapshotHelperMain::run(
      {"helper", "--pasteboard-name", "Vesk.Test", "--maximum-items", c.maximumItems, "--maximum-types", "100",
       "--maximum-bytes", "100", "--output", directory / "snapshot.plist"},
      [&](const std::string& name) { return name == "TMPDIR" ? std::optional(directory.path()) : std::nullopt; },
      [&](platform::Deadline) {
        ++servicesMade;
        return std::make_unique<testing::ScriptedPasteboardService>(c.script);
      });
  EXPECT_EQ(status, c.status);
  // Status 64 means the arguments were refused before the factory was called. Each other case must
  // make the service exactly once, including the one that ends with 74 after the capture.
  EXPECT_EQ(servicesMade, c.status == 64 ? 0 : 1);
  if (!c.written) {
    EXPECT_TRUE(directory.entries().empty());
    return;
  }
  // An assertion, because the checks below read the file. Comparing the whole listing also catches
  // a second file next to the snapshot.
  ASSERT_EQ(directory.entries(), std::vector<std::string>{"snapshot.plist"});
  struct stat st {};
  ASSERT_EQ(::stat((directory / "snapshot.plist").c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so nothing beyond owner
  // read and write may be set.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::loadWithPlistlib(directory / "snapshot.plist"), testing::oracleJson(*c.written));
}

TEST(ClipboardSnapshotHelperMain, RunWritesWhatTheReaderReturnsOrNothing) {
  const RunCase cases[] = {
      RunCase{
          "SnapshotIsWritten",
          scriptOf({itemOf({{"public.text", "hello"}, {"public.größe", ""}}), itemOf({{"b", "\x01"}})}), "2", 0,
          snapshotOf({Item{{{"public.text", bytesOf("hello")}, {"public.größe", {}}}}, Item{{{"b", bytesOf("\x01")}}}},
                     PasteboardScript{}.changeCount)},
      RunCase{"CaptureFailureIsWrittenWithStatusZero", scriptOf({itemOf({{"a", "1"}}), itemOf({{"b", "2"}})}), "1", 0,
              failureOf("item-limit")},
      RunCase{"LostServiceIsWrittenAsUnavailable",
              [] {
                PasteboardScript script = scriptOf({itemOf({{"a", "1"}})});
                // Counted from 0 the requests are open, changeCount, items, types 0 and types 0
                // again, so index 4 loses the service at the start of the capture pass.
                script.unavailableAtRequest = 4;
                return script;
              }(),
              "1", 0, failureOf("unavailable")},
      RunCase{"TypeThatIsNotUtf8EndsWith74AndNoFile", scriptOf({itemOf({{"ok", "1"}, {"bad\xC3", "2"}})}), "1", 74,
              std::nullopt},
      RunCase{"RefusedInvocationNeverMakesTheService", scriptOf({}), "-1", 64, std::nullopt}};
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectRun(c);
  }
}

}  // namespace
}  // namespace vesk
