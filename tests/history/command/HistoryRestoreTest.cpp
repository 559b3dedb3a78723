// clipboard-snapshot-history restore on every backend: an entry recorded in a
// real history is offered again, every type (or those chosen) read back byte
// for byte by the desktop's own reader (xclip on X11, wl-paste on sway, the
// helper through ext-data-control); the ID typed, or chosen by a picker in a
// pipeline (fzf --read0 for NUL-ended records, newline records as fzf and
// a real dmenu on the X display print the chosen line); and an exported
// entry offered by clipboard-snapshot-restore.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "BackendRows.h"
#include "ChildProcess.h"
#include "HistoryStore.h"
#include "HistoryTestItems.h"
#include "TemporaryDirectory.h"
#include "TestDesktop.h"

namespace vesk::testing {
namespace {

using history::test::bytes;
using history::test::item;
using history::test::Item;
using history::test::keepAll;

Bytes everyByte() {
  Bytes data(256);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  return data;
}

Bytes pattern(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + (i >> 10));
  return data;
}

class HistoryRestoreFixture {
 protected:
  explicit HistoryRestoreFixture(Backend backend) : desktop_(TestDesktop::start(backend)) {}

  std::int64_t record(const Item& copied) {
    history::HistoryStore store(path_);
    const auto recorded = store.record(copied, "CLIPBOARD", history::nowMilliseconds(), keepAll());
    EXPECT_TRUE(recorded);
    return recorded ? recorded->id : 0;
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> environment = desktop_->environment();
    environment.push_back("LC_ALL=C.UTF-8");
    environment.push_back(std::string("HISTORY_COMMAND=") + VESK_HISTORY_PATH);
    environment.push_back("HISTORY_FILE=" + path_);
    return environment;
  }

  ChildResult run(const std::string& program, const std::vector<std::string>& arguments) const {
    ChildOptions options;
    options.environment = environment();
    return runChild(program, arguments, options);
  }

  // Every type `offered` (in the owner's order) is what the selection
  // lists, and each reads back with exactly its bytes.
  void expectOffered(const std::vector<ClipboardSnapshotWire::Item::Representation>& offered, bool primary = false) {
    std::vector<std::string> types;
    for (const auto& representation : offered) types.push_back(representation.type);
    EXPECT_EQ(desktop_->listTypes(primary), types);
    std::set<std::string> done;
    for (const auto& representation : offered) {
      if (!done.insert(representation.type).second) continue;
      const ChildResult got = desktop_->read(representation.type, primary);
      ASSERT_EQ(got.exitStatus, 0) << representation.type << ": " << got.err;
      EXPECT_TRUE(Bytes(got.out.begin(), got.out.end()) == representation.data)
          << representation.type << ": read " << got.out.size() << " bytes, the entry holds "
          << representation.data.size();
    }
  }

  std::unique_ptr<TestDesktop> desktop_;
  TemporaryDirectory files_;
  std::string path_ = files_ / "history.sqlite";
};

struct RestoreRow {
  std::string name;
  std::vector<Backend> backends;
  Item entry;
  std::vector<std::string> options;
  std::vector<std::string> offered;  // the types offered; empty: every one
  bool primary = false;
};

const std::vector<RestoreRow> kRestores{
    {"EveryType",
     {kX11, kWlr, kExt},
     item({{"text/plain;charset=utf-8", bytes("h\xc3\xa9llo\nw\xc3\xb6rld")},
           {"text/html", bytes("<b>h\xc3\xa9llo</b>")},
           {"application/x-vesk-test", everyByte()}}),
     {},
     {}},
    // More than a pipe holds on Wayland, served in INCR chunks on X11.
    {"EightMebibytes",
     {kX11, kWlr, kExt},
     item({{"image/png", pattern(8 << 20)}, {"text/plain", bytes("caption")}}),
     {},
     {}},
    {"ChosenTypes",
     {kX11, kWlr, kExt},
     item({{"text/plain", bytes("plain")}, {"text/html", bytes("<i>x</i>")}, {"application/x-vesk-test", everyByte()}}),
     {"--type", "application/x-vesk-test", "--type", "text/html"},
     {"text/html", "application/x-vesk-test"}},
    {"Primary",
     {kX11, kWlr},
     item({{"text/plain", bytes("selected words")}, {"text/html", bytes("<u>selected</u>")}}),
     {"--primary"},
     {},
     true},
    {"PrimaryByName", {kX11, kWlr}, item({{"text/plain", bytes("named")}}), {"--pasteboard-name", "Primary"}, {}, true},
};

class HistoryRestoreTest : public HistoryRestoreFixture, public ::testing::TestWithParam<OnBackend<RestoreRow>> {
 protected:
  HistoryRestoreTest() : HistoryRestoreFixture(GetParam().backend) {}
};

TEST_P(HistoryRestoreTest, TheEntryIsOfferedAgainByteForByte) {
  const RestoreRow& row = GetParam().row;
  record(item({{"text/plain", bytes("an older entry")}}));
  const std::int64_t id = record(row.entry);
  record(item({{"text/plain", bytes("a newer entry")}}));
  std::vector<std::string> arguments{"restore", std::to_string(id), "--history-file", path_};
  arguments.insert(arguments.end(), row.options.begin(), row.options.end());
  const ChildResult restored = run(VESK_HISTORY_PATH, arguments);
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_EQ(restored.out, "");
  EXPECT_EQ(restored.err, "");
  std::vector<ClipboardSnapshotWire::Item::Representation> offered;
  for (const auto& representation : row.entry.representations) {
    if (row.offered.empty() ||
        std::find(row.offered.begin(), row.offered.end(), representation.type) != row.offered.end()) {
      offered.push_back(representation);
    }
  }
  expectOffered(offered, row.primary);
}

INSTANTIATE_TEST_SUITE_P(X11, HistoryRestoreTest, ::testing::ValuesIn(rowsOn(kX11, kRestores)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandWlr, HistoryRestoreTest, ::testing::ValuesIn(rowsOn(kWlr, kRestores)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandExt, HistoryRestoreTest, ::testing::ValuesIn(rowsOn(kExt, kRestores)), RowName());

// A picker between list and restore: what it prints of the chosen record is
// all restore reads.
struct PickerRow {
  std::string name;
  std::vector<Backend> backends;
  std::string pipeline;  // between list and restore, both run with the test's history
  std::string list;      // list's options
  // What a person does while the pipeline runs, as shell commands.
  std::string person = ":";
};

const std::vector<PickerRow> kPickers{
    // NUL-ended records, the preview shown and searched, the line printed whole.
    {"FzfReadingNulEndedRecords",
     {kX11, kWlr},
     "fzf --read0 --print0 --delimiter '\\t' --with-nth 2.. --filter 'tabbed beta'",
     "--null"},
    // Newline records as rofi -dmenu and dmenu take them; fzf stands in for
    // both, printing the chosen line as they do.
    {"FzfReadingLines", {kX11, kWlr}, "fzf --filter beta", "--format '{id}\\t{preview}'"},
    {"ChosenLineOfTheReadableList", {kX11, kWlr}, "grep -F 'beta\\ttabbed'", ""},
    // dmenu on the test's Xvfb, typed into as a person does: it holds the
    // keyboard before it shows its window, so the keys go to it once the
    // window is there.
    {"Dmenu",
     {kX11},
     "dmenu -l 10",
     "--format '{id}\\t{preview}'",
     "timeout 30 xdotool search --sync --onlyvisible --class dmenu >/dev/null ||"
     " { echo 'dmenu showed no window within 30 s' >&2; exit 90; };"
     " xdotool type beta && xdotool key Return"},
};

class HistoryPickerTest : public HistoryRestoreFixture, public ::testing::TestWithParam<OnBackend<PickerRow>> {
 protected:
  HistoryPickerTest() : HistoryRestoreFixture(GetParam().backend) {}
};

TEST_P(HistoryPickerTest, ThePickedEntryIsRestored) {
  const PickerRow& row = GetParam().row;
  record(item({{"text/plain", bytes("alpha words")}}));
  const Item chosen = item({{"text/plain", bytes("beta\ttabbed\nand two lines")}, {"text/html", bytes("<b>beta</b>")}});
  record(chosen);
  record(item({{"image/png", pattern(4096)}}));
  record(item({{"text/plain", bytes("gamma words")}}));
  // The pipeline's status is restore's, the last command's.
  const std::string line =
      "\"$HISTORY_COMMAND\" list --history-file \"$HISTORY_FILE\" " + row.list + " | " + row.pipeline +
      " | \"$HISTORY_COMMAND\" restore --history-file \"$HISTORY_FILE\" & picked=$!; " + row.person + "; wait $picked";
  const ChildResult restored = run("/bin/sh", {"-c", line});
  ASSERT_EQ(restored.exitStatus, 0) << line << ": " << restored.err;
  EXPECT_EQ(restored.out + restored.err, "");
  expectOffered(chosen.representations);
}

INSTANTIATE_TEST_SUITE_P(X11, HistoryPickerTest, ::testing::ValuesIn(rowsOn(kX11, kPickers)), RowName());
INSTANTIATE_TEST_SUITE_P(WaylandWlr, HistoryPickerTest, ::testing::ValuesIn(rowsOn(kWlr, kPickers)), RowName());

class HistoryExportRestoreTest : public HistoryRestoreFixture, public ::testing::TestWithParam<Backend> {
 protected:
  HistoryExportRestoreTest() : HistoryRestoreFixture(GetParam()) {}
};

TEST_P(HistoryExportRestoreTest, AnExportedEntryIsWhatRestoreOffers) {
  const Item entry = item({{"text/plain", bytes("exported")}, {"application/x-vesk-test", everyByte()}});
  const std::int64_t id = record(entry);
  const std::string file = files_ / "entry.plist";
  const ChildResult exported = run(VESK_HISTORY_PATH, {"export", std::to_string(id), file, "--history-file", path_});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  const ChildResult restored = run(VESK_RESTORE_PATH, {file});
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;
  expectOffered(entry.representations);
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, HistoryExportRestoreTest, ::testing::ValuesIn(kEveryBackend), BackendName());

}  // namespace
}  // namespace vesk::testing
