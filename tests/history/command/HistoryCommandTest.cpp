// clipboard-snapshot-history run as a program on real history files in a
// private directory, made and changed through the store: what list and
// search print for people, programs and pickers; show and its bytes; export
// read back by dump, restore's reader and plistlib; import; pin, unpin,
// delete and clear; stats; and every way a history can be missing, foreign,
// damaged or newer, each one line and a status of its own, the file left as
// it was.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClipboardHistory.h"
#include "ClipboardSnapshotFile.h"
#include "EntryText.h"
#include "HistoryStore.h"
#include "HistoryTestItems.h"
#include "plist/PropertyListEncoder.h"
#include "PlistOracle.h"
#include "TemporaryDirectory.h"

namespace vesk::history {
namespace {

using test::bytes;
using test::item;
using test::Item;
using test::keepAll;
using testing::ChildResult;
using testing::TemporaryDirectory;

// Runs the built command as a child process and compares its output, error text and exit status
// with exact expectations. A test first fills a history file through HistoryStore, closes the
// store, then runs the command on that file through the fixture's helpers. The fixture gives each
// test a directory, a history path and one reading of the clock, from which the copy times and the
// expected ages both come. IDs are written out in the expectations, so they depend on the order of
// recording into an empty history. Times here are in milliseconds.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Throws where a test would assert, because GoogleTest's ASSERT macros need a function returning
// void; the exception fails the test. The result points into the response, so it must be used
// while the response lives, as within a single expression.
const Item& onlyItem(const ClipboardSnapshotHelperResponse& response) {
  if (!response.snapshot || response.snapshot->items.size() != 1) throw std::runtime_error("not one item");
  return response.snapshot->items.front();
}

// Bytes that differ from one 256-byte block to the next: byte 0 is 0, byte 256 is 1792 + 1, which
// is 1 in eight bits. With i * 7 alone all blocks would be equal, and a lost or swapped block
// would go unnoticed.
Bytes pattern(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return data;
}

// Opens or creates the database with SQLite itself, past the store, to make files the store would
// not make. The handle is closed at the end, so that the file is complete when its bytes are read
// for comparison.
void runSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  // SQLite allocated the message, so SQLite frees it; a null one, after success, is fine.
  sqlite3_free(message);
  sqlite3_close(db);
}

// Exactly one line on standard error, holding `words`.
void expectOneLine(const ChildResult& result, const std::string& words) {
  // The first line feed must be the last character. For empty output both sides are npos and
  // agree, so it is the check of the command's prefix below that catches a silent failure.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
  EXPECT_NE(result.err.find(words), std::string::npos) << result.err;
  EXPECT_EQ(result.err.rfind("clipboard-snapshot-history: ", 0), 0u) << result.err;
}

// GoogleTest makes a new object for each test, so no test sees entries that another one recorded.
class HistoryCommandTest : public ::testing::Test {
 protected:
  // What the child's output depends on is fixed here: UTF-8 text, UTC for {time}, and a home and
  // data directory inside the temporary one, where a run without --history-file finds its default
  // history. Neither a display nor COLUMNS is set.
  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TZ=UTC", "HOME=" + directory / "home",
            "XDG_DATA_HOME=" + directory / "data"};
  }

  // The command with `arguments`, --history-file the test's file after the
  // subcommand.
  ChildResult history(std::vector<std::string> arguments, const std::string& file = "") const {
    // Goes in after the first argument, so the list must not be empty: {"show", "1"} becomes show
    // --history-file FILE 1. Runs without a subcommand go through plain.
    arguments.insert(arguments.begin() + 1, {"--history-file", file.empty() ? path : file});
    return plain(arguments);
  }
  // The command with `arguments` alone.
  ChildResult plain(const std::vector<std::string>& arguments) const {
    testing::ChildOptions options;
    options.environment = environment();
    return testing::runChild(VESK_HISTORY_PATH, arguments, options);
  }
  // A shell line, with $HISTORY_COMMAND and $HISTORY_FILE set.
  ChildResult shell(const std::string& line) const {
    testing::ChildOptions options;
    options.environment = environment();
    // The paths travel as variables, so that a line can quote them as "$HISTORY_FILE" and the
    // shell does not split them.
    options.environment.push_back(std::string("HISTORY_COMMAND=") + VESK_HISTORY_PATH);
    options.environment.push_back("HISTORY_FILE=" + path);
    options.environment.push_back(std::string("DUMP_COMMAND=") + VESK_DUMP_PATH);
    return testing::runChild("/bin/sh", {"-c", line}, options);
  }

  // Opens the store for this one call and closes it on return, so the command that runs next does
  // not meet a connection held by the test. Returns the entry's ID, or 0 after noting a failure,
  // since a function with a result cannot use ASSERT.
  std::int64_t record(const Item& copied, std::int64_t copiedAt, const std::string& selection = "CLIPBOARD") {
    HistoryStore store(path);
    const auto recorded = store.record(copied, selection, copiedAt, keepAll());
    EXPECT_TRUE(recorded);
    return recorded ? recorded->id : 0;
  }

  // Four entries, copied in this order, whose ages stay what the
  // expectations say for half an hour at least, so that no wait of the
  // machine can change them:
  //   1  4d: text and HTML
  //   2  3h, on PRIMARY: plain words
  //   3  2h: an image alone
  //   4  pinned, 1h: text with a line feed and a tab
  void recordSample() {
    // To be called on an empty history, since the pin below and the tests' expectations count on
    // the IDs 1 to 4. The extra half hours put each age inside its unit: 3h 30m shows 3h until
    // thirty more minutes have passed.
    record(hello, now - 4 * kDay - 12 * kHour);
    record(words, now - 3 * kHour - 30 * kMinute, "PRIMARY");
    record(picture, now - 2 * kHour - 30 * kMinute);
    record(lines, now - kHour - 30 * kMinute);
    HistoryStore(path).setPinned(4, true);
  }

  // Declared before the path, whose initializer uses it: members are initialized in the order of
  // their declaration.
  TemporaryDirectory directory;
  std::string path = directory / "history.sqlite";
  // Read once, so that copy times and the times expected in the output are computed from the same
  // number.
  std::int64_t now = nowMilliseconds();
  // The sizes return in the expectations: 11 bytes of text and 18 of HTML make the 29 B of entry
  // 1, and the text with the line feed and tab has 17.
  const Item hello =
      item({{"text/plain;charset=utf-8", bytes("hello world")}, {"text/html", bytes("<b>hello</b> world")}});
  const Item words = item({{"text/plain", bytes("primary words")}});
  const Item picture = item({{"image/png", pattern(1024 * 1024)}});
  const Item lines = item({{"UTF8_STRING", bytes("two\nlines\tand tab")}});
};

TEST_F(HistoryCommandTest, ListAndSearchPrintOneRecordPerEntryInEachForm) {
  recordSample();
  // A string of one NUL. Written as "\0" in the sums below it would count as an empty C string and
  // add nothing.
  const std::string nul(1, '\0');
  const struct {
    std::vector<std::string> arguments;
    // Newest first in every form. Search ignores case, as LINES finds entry 4, and matches inside
    // words, as "wor" finds both "words" and "world". With two entries shown, the types column
    // shrinks by one because "2 types" is not among them.
    std::string out;
  } rows[] = {
      {{"list"},
       "4 *  1h  1 type      17 B  two\\nlines\\tand tab\n"
       "3    2h  1 type   1.0 MiB  [image/png 1.0 MiB]\n"
       "2    3h  1 type      13 B  primary words\n"
       "1    4d  2 types     29 B  hello world\n"},
      // The columns are as wide as the entries shown need.
      {{"list", "--limit", "2"},
       "4 *  1h  1 type     17 B  two\\nlines\\tand tab\n"
       "3    2h  1 type  1.0 MiB  [image/png 1.0 MiB]\n"},
      {{"list", "--limit=0"}, ""},
      // For pickers: the ID first, a tab, the preview on one line.
      {{"list", "--null"},
       "4\ttwo\\nlines\\tand tab" + nul + "3\t[image/png 1.0 MiB]" + nul + "2\tprimary words" + nul + "1\thello world" +
           nul},
      {{"list", "--null", "--format", "{id}"}, "4" + nul + "3" + nul + "2" + nul + "1" + nul},
      {{"list", "--format", "{id}\\t{preview}"},
       "4\ttwo\\nlines\\tand tab\n3\t[image/png 1.0 MiB]\n2\tprimary words\n1\thello world\n"},
      {{"list", "--format", "{id}|{age}|{selection}|{types}|{size}|{pinned}", "--limit", "3"},
       "4|1h|CLIPBOARD|1|17 B|pinned\n3|2h|CLIPBOARD|1|1.0 MiB|\n2|3h|PRIMARY|1|13 B|\n"},
      {{"search", "hello"}, "1    4d  2 types  29 B  hello world\n"},
      {{"search", "--format", "{id}", "LINES"}, "4\n"},
      {{"search", "--format", "{id}", "wor"}, "2\n1\n"},
      {{"search", "--null", "primary wo"}, "2\tprimary words" + nul},
      {{"search", "nothing-like-it"}, ""},
  };
  for (const auto& row : rows) {
    const ChildResult result = history(row.arguments);
    // Finding nothing is a success too, with empty output.
    EXPECT_EQ(result.exitStatus, 0) << ::testing::PrintToString(row.arguments) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, row.out) << ::testing::PrintToString(row.arguments);
  }
}

TEST_F(HistoryCommandTest, SearchShowsTheNewestHundredUnlessToldAndListEveryEntry) {
  {
    // The braces close the store before the command opens the file.
    HistoryStore store(path);
    for (int i = 0; i < 120; ++i) {
      // Each note is a millisecond newer than the one before, so the order by age is certain:
      // "note 119" is the newest and has the ID 120.
      store.record(item({{"text/plain", bytes("note " + std::to_string(i))}}), "CLIPBOARD", now - 1000 + i, keepAll());
    }
  }
  const auto records = [](const std::string& out) { return std::count(out.begin(), out.end(), '\n'); };
  const ChildResult found = history({"search", "--format", "{id}", "note"});
  // 120 notes are more than the hundred search stops at by itself, so this shows the limit, and
  // the next two lines show that --limit raises it and that list has none.
  EXPECT_EQ(records(found.out), 100) << found.err;
  EXPECT_TRUE(found.out.starts_with("120\n")) << "the newest first";
  EXPECT_EQ(records(history({"search", "--format", "{id}", "--limit", "1000", "note"}).out), 120);
  EXPECT_EQ(records(history({"list", "--format", "{id}"}).out), 120);
}

TEST_F(HistoryCommandTest, TimeIsTheLocalTimeOfTheCopy) {
  // 2027-01-04 20:30:05.250 UTC.
  record(hello, 1'799'094'605'250);
  const ChildResult utc = history({"list", "--format", "{time}"});
  EXPECT_EQ(utc.out, "2027-01-04 20:30:05\n") << utc.err;
  testing::ChildOptions options;
  options.environment = environment();
  // Japan's time, spelled so that no time zone database is needed.
  options.environment.push_back("TZ=JST-9");
  // Takes the fixture's own zone out, so that a single TZ is left for the child.
  std::erase(options.environment, "TZ=UTC");
  const ChildResult tokyo =
      testing::runChild(VESK_HISTORY_PATH, {"list", "--history-file", path, "--format", "{time}"}, options);
  EXPECT_EQ(tokyo.out, "2027-01-05 05:30:05\n") << tokyo.err;
}

TEST_F(HistoryCommandTest, JsonListsEveryFieldOfEachEntry) {
  recordSample();
  const ChildResult result = history({"list", "--json"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  ASSERT_EQ(result.out.back(), '\n');
  // The previews hold line feeds, which JSON writes as \n, so the only real one ends the output.
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line";
  const nlohmann::ordered_json listed = nlohmann::ordered_json::parse(result.out);
  // The copy times depend on the run; the zeros are replaced below with the times recordSample
  // used. The image has an empty preview here, since the bracketed description belongs to the
  // lists for people and pickers.
  const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
    {"id":4,"copiedAt":0,"selection":"CLIPBOARD","pinned":true,"typeCount":1,"byteCount":17,
     "preview":"two\nlines\tand tab","previewType":"UTF8_STRING"},
    {"id":3,"copiedAt":0,"selection":"CLIPBOARD","pinned":false,"typeCount":1,"byteCount":1048576,"preview":"","previewType":""},
    {"id":2,"copiedAt":0,"selection":"PRIMARY","pinned":false,"typeCount":1,"byteCount":13,
     "preview":"primary words","previewType":"text/plain"},
    {"id":1,"copiedAt":0,"selection":"CLIPBOARD","pinned":false,"typeCount":2,"byteCount":29,
     "preview":"hello world","previewType":"text/plain;charset=utf-8"}])");
  // Guards the loop, which uses the same index into the expected entries and the copy times.
  ASSERT_EQ(listed.size(), expected.size());
  const std::int64_t copied[] = {now - kHour - 30 * kMinute, now - 2 * kHour - 30 * kMinute,
                                 now - 3 * kHour - 30 * kMinute, now - 4 * kDay - 12 * kHour};
  for (std::size_t i = 0; i < listed.size(); ++i) {
    nlohmann::ordered_json want = expected[i];
    want["copiedAt"] = copied[i];
    EXPECT_EQ(listed[i], want) << i;
    std::vector<std::string> keys;
    // The ordered JSON type keeps keys as they were read, so this compares the order the command
    // wrote them in.
    for (const auto& [key, value] : listed[i].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "copiedAt", "selection", "pinned", "typeCount", "byteCount",
                                              "preview", "previewType"}))
        << "the documented fields in their order";
  }
  const ChildResult searched = history({"search", "--json", "hello"});
  ASSERT_EQ(searched.exitStatus, 0) << searched.err;
  // The last entry listed is ID 1, the one that holds "hello"; search has to describe it just as
  // list does.
  EXPECT_EQ(nlohmann::ordered_json::parse(searched.out), nlohmann::ordered_json::array({listed[3]}));
}

TEST_F(HistoryCommandTest, OnATerminalLinesAreCutToItsWidth) {
  record(item({{"text/plain", bytes(std::string(300, 'x'))}}), now - 2 * kHour - 30 * kMinute);
  record(item({{"text/plain", bytes("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e text that goes on and on and on")}}),
         now - kHour - 30 * kMinute);
  // Runs the command through a Python script that is told how many columns the terminal has. With
  // nullopt COLUMNS stays unset, which differs from setting it to something that is no number.
  const auto onTerminal = [&](std::size_t columns, std::optional<std::string> variable) {
    testing::ChildOptions options;
    options.environment = environment();
    if (variable) options.environment.push_back("COLUMNS=" + *variable);
    return testing::runChild(
        VESK_PYTHON, {VESK_ON_TERMINAL, std::to_string(columns), VESK_HISTORY_PATH, "list", "--history-file", path},
        options);
  };
  const struct {
    std::size_t terminal;
    std::optional<std::string> variable;
    // The columns before the preview take 24. Of 40 that leaves 16, which is 13 characters and
    // three dots; of 30 it leaves 6, where one wide character and the dots fill 5 and a second
    // would need 7. COLUMNS wins over the terminal when it is a number, and is passed over when it
    // is not.
    std::string out;
  } rows[] = {
      // What the terminal says, when COLUMNS does not.
      {40, std::nullopt,
       "2    1h  1 type   41 B  \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e text t...\n"
       "1    2h  1 type  300 B  xxxxxxxxxxxxx...\n"},
      // A wide character that would end past the width is left out whole.
      {40, "30",
       "2    1h  1 type   41 B  \xe6\x97\xa5...\n"
       "1    2h  1 type  300 B  xxx...\n"},
      {40, "not a number",
       "2    1h  1 type   41 B  \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e text t...\n"
       "1    2h  1 type  300 B  xxxxxxxxxxxxx...\n"},
  };
  for (const auto& row : rows) {
    const ChildResult result = onTerminal(row.terminal, row.variable);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, row.out) << row.terminal << " columns, COLUMNS=" << row.variable.value_or("(unset)");
  }
  // Not a terminal: nothing is cut, whatever COLUMNS says.
  testing::ChildOptions options;
  options.environment = environment();
  options.environment.push_back("COLUMNS=30");
  const ChildResult piped = testing::runChild(VESK_HISTORY_PATH, {"list", "--history-file", path}, options);
  EXPECT_NE(piped.out.find(std::string(300, 'x') + "\n"), std::string::npos) << piped.out;
}

TEST_F(HistoryCommandTest, ListOptionsThatCannotGoTogetherAreUsageErrors) {
  // With a history in place, and entry 1 in it, the refusals below come from the arguments and not
  // from a missing file or ID. The last two checks list these entries.
  recordSample();
  const struct {
    std::vector<std::string> arguments;
    std::string problem;
  } rows[] = {
      {{"list", "--json", "--null"}, "--json writes one JSON array and does not go with --null or --format"},
      {{"list", "--json", "--format", "{id}"}, "--json writes one JSON array and does not go with --null or --format"},
      {{"list", "--format", "{nope}"}, "--format has no placeholder {nope}"},
      {{"list", "--limit", "-1"}, "--limit needs a count (decimal digits)"},
      {{"list", "extra"}, "list takes no operand, but was given extra"},
      {{"search"}, "search needs TEXT"},
      {{"show", "1", "2"}, "show takes ID, but was given 2 operands"},
      {{"show", "first"}, "\"first\" is no entry ID; list shows them"},
      {{"show", "1", "--json", "--type", "text/html"}, "--type writes the bytes alone and does not go with --json"},
      {{"pin", "--all", "1"}, "unknown option --all for pin"},
      {{"export", "1"}, "export needs ID FILE"},
      {{"import", "a", "b"}, "import takes FILE, but was given 2 operands"},
      {{"delete"}, "delete needs ID..."},
      {{"list", "--lim", "2"}, "unknown option --lim for list"},
  };
  for (const auto& row : rows) {
    const ChildResult result = history(row.arguments);
    EXPECT_EQ(result.exitStatus, EX_USAGE) << ::testing::PrintToString(row.arguments);
    EXPECT_EQ(result.out, "");
    // Compared as a beginning, because some messages go on, as the one about {nope} does with the
    // names that exist. The usage of the subcommand in question follows on a line of its own.
    EXPECT_EQ(result.err.rfind("clipboard-snapshot-history: " + row.problem, 0), 0u) << result.err;
    EXPECT_NE(result.err.find("\nusage: clipboard-snapshot-history " + row.arguments.front()), std::string::npos)
        << result.err;
  }
  // These go through plain, since the history helper puts its option after a subcommand and these
  // lines have none in first place.
  const struct {
    std::vector<std::string> arguments;
    std::string problem;
  } commandRows[] = {
      {{}, "name a subcommand: list, search, show, restore, export, import, pin, unpin, delete, clear, stats"},
      {{"lsit"}, "unknown subcommand lsit"},
      {{"--json", "list"}, "unknown option --json before the subcommand"},
      {{"--history-file"}, "--history-file needs the history's path"},
  };
  for (const auto& row : commandRows) {
    const ChildResult result = plain(row.arguments);
    EXPECT_EQ(result.exitStatus, EX_USAGE);
    EXPECT_EQ(result.err.rfind("clipboard-snapshot-history: " + row.problem, 0), 0u) << result.err;
  }
  // --history-file before the subcommand is the same as after it.
  EXPECT_EQ(plain({"--history-file", path, "list", "--format", "{id}"}).out, "4\n3\n2\n1\n");
  // An option's value may also be joined to it with an equals sign, before and after the
  // subcommand.
  EXPECT_EQ(plain({"--history-file=" + path, "list", "--format={id}", "--limit=1"}).out, "4\n");
}

TEST_F(HistoryCommandTest, HelpAndVersion) {
  const ChildResult help = plain({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  for (const char* listed : {"\n  list ", "\n  restore [ID] ", "\n  delete ID... ", "\n  --history-file FILE ",
                             "\n  --history-max-age DURATION ", "\n  --help ", "\n  --version "}) {
    EXPECT_NE(help.out.find(listed), std::string::npos) << listed << " in " << help.out;
  }
  // Nothing has been recorded in this test, so the file named here does not exist: help and
  // version are answered without opening a history.
  const ChildResult listHelp = history({"list", "--help"});
  EXPECT_EQ(listHelp.exitStatus, 0);
  EXPECT_EQ(listHelp.out.rfind("usage: clipboard-snapshot-history list [--history-file FILE] [--json] [--null] "
                               "[--format FMT] [--limit N]\n",
                               0),
            0u)
      << listHelp.out;
  const ChildResult version = plain({"--version"});
  EXPECT_EQ(version.out, std::string("clipboard-snapshot-history ") + VESK_PROJECT_VERSION + "\n");
  EXPECT_EQ(history({"stats", "--version"}).out, version.out);
}

TEST_F(HistoryCommandTest, ShowIsWhatDumpShowsOfTheExportedEntry) {
  recordSample();
  const std::string file = directory / "entry.plist";
  ASSERT_EQ(history({"export", "1", file}).exitStatus, 0);
  testing::ChildOptions options;
  options.environment = environment();
  const ChildResult dumped = testing::runChild(VESK_DUMP_PATH, {file}, options);
  const ChildResult dumpedJson = testing::runChild(VESK_DUMP_PATH, {"--json", file}, options);
  ASSERT_EQ(dumped.exitStatus, 0) << dumped.err;
  // Makes sure the dump really holds the entry before it serves as the expectation for show.
  ASSERT_NE(dumped.out.find("text/html  18 bytes  text \"<b>hello</b> world\""), std::string::npos) << dumped.out;

  const ChildResult shown = history({"show", "1"});
  ASSERT_EQ(shown.exitStatus, 0) << shown.err;
  // The header is rebuilt from what list prints as the time. Entry 1 is the oldest and thus on the
  // last line; the search for a line feed starts at size - 2 to pass over the final one, and
  // pop_back then removes that.
  const std::string header = "entry 1: copied " + [&] {
    const ChildResult time = history({"list", "--format", "{time}", "--limit", "9"});
    std::string last = time.out.substr(time.out.rfind('\n', time.out.size() - 2) + 1);
    last.pop_back();
    return last;
  }() + " (4d ago) on CLIPBOARD\n";
  EXPECT_EQ(shown.out, header + dumped.out);
  EXPECT_EQ(history({"show", "--json", "1"}).out, dumpedJson.out);

  const ChildResult pinned = history({"show", "4"});
  // Takes the first line from " on " to its end, so that the time in it does not matter and
  // nothing may follow "pinned".
  EXPECT_EQ(pinned.out.substr(0, pinned.out.find('\n')).substr(pinned.out.find(" on ")), " on CLIPBOARD, pinned");
  const ChildResult primary = history({"show", "2"});
  EXPECT_NE(primary.out.find(" (3h ago) on PRIMARY\n"), std::string::npos) << primary.out;
}

TEST_F(HistoryCommandTest, ShowTypeWritesExactlyThatTypesBytes) {
  // Each byte value once, NUL, line feed and invalid UTF-8 among them, so that a conversion on the
  // way to standard output would show. The 3 MiB image is far more than a Linux pipe holds by
  // default, and the empty type has to succeed with no output.
  Bytes every(256);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
  const std::int64_t id = record(item({{"text/plain", bytes("caption")},
                                       {"application/x-vesk-test", every},
                                       {"image/png", pattern(3 << 20)},
                                       {"text/x-empty", {}}}),
                                 now);
  const struct {
    std::string type;
    Bytes expected;
  } rows[] = {
      {"text/plain", bytes("caption")},
      {"application/x-vesk-test", every},
      {"image/png", pattern(3 << 20)},
      {"text/x-empty", {}},
  };
  for (const auto& row : rows) {
    const ChildResult result = history({"show", std::to_string(id), "--type", row.type});
    EXPECT_EQ(result.exitStatus, 0) << row.type << ": " << result.err;
    EXPECT_EQ(result.err, "");
    // Compared inside EXPECT_TRUE, so that a mismatch prints two sizes and not megabytes of data.
    EXPECT_TRUE(Bytes(result.out.begin(), result.out.end()) == row.expected)
        << row.type << ": " << result.out.size() << " bytes, not " << row.expected.size();
  }
  const ChildResult missing = history({"show", std::to_string(id), "--type", "text/html"});
  // A type the entry lacks is an error, told apart from a type that is there with no bytes, which
  // exits with 0 above.
  EXPECT_EQ(missing.exitStatus, EX_DATAERR);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "clipboard-snapshot-history: entry 1 has no type \"text/html\"; it has \"text/plain\", "
            "\"application/x-vesk-test\", \"image/png\", \"text/x-empty\"\n");
}

TEST_F(HistoryCommandTest, ExportWritesASnapshotFileThatEveryReaderReads) {
  recordSample();
  // Text in two types, a large image and text with control characters. Each goes through the same
  // checks, by our own reader, by the history's reader and by plistlib.
  const std::vector<std::pair<std::int64_t, Item>> entries{{1, hello}, {3, picture}, {4, lines}};
  for (const auto& [id, expected] : entries) {
    SCOPED_TRACE(id);
    const std::string file = directory / ("entry-" + std::to_string(id) + ".plist");
    const ChildResult result = history({"export", std::to_string(id), file});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the bits for the kind of file and leaves the permissions: readable and
    // writable by the owner alone.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // The record library, as dump and restore read it.
    const ClipboardSnapshotHelperResponse read = readClipboardSnapshotFile(file);
    ASSERT_TRUE(read.snapshot);
    ASSERT_EQ(read.snapshot->items.size(), 1u);
    EXPECT_TRUE(read.snapshot->items[0] == expected);
    EXPECT_EQ(read, ClipboardHistoryReader(path).read(id)) << "the entry as the reader gives it";
    // plistlib, which knows nothing of ours.
    EXPECT_EQ(testing::loadWithPlistlib(file), testing::oracleJson(read));
    // Standard output gives the same bytes.
    const ChildResult piped = history({"export", std::to_string(id), "-"});
    ASSERT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_TRUE(piped.out == testing::readFile(file));
  }
  // No export left a temporary file beside its own.
  for (const std::string& name : directory.entries()) {
    // The second prefix also lets through the files SQLite may keep beside a database, such as its
    // journal.
    EXPECT_TRUE(name.starts_with("entry-") || name.starts_with("history.sqlite")) << name;
  }
}

TEST_F(HistoryCommandTest, ExportNeverReplacesUnlessForcedAndNeverAnythingButAFile) {
  recordSample();
  const std::string file = directory / "taken.plist";
  // Content that is no snapshot, so that both an overwrite and a truncation would show in the
  // comparison after the refusal.
  testing::writeFile(file, "mine");
  const ChildResult refused = history({"export", "1", file});
  EXPECT_EQ(refused.exitStatus, EX_CANTCREAT);
  EXPECT_EQ(refused.err, "clipboard-snapshot-history: " + file + " exists; --force replaces it\n");
  EXPECT_EQ(testing::readFile(file), "mine");

  const ChildResult forced = history({"export", "1", file, "--force"});
  ASSERT_EQ(forced.exitStatus, 0) << forced.err;
  EXPECT_TRUE(readClipboardSnapshotFile(file).snapshot->items[0] == hello);

  const std::string link = directory / "link.plist";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  // Exports entry 2, while the link's target holds entry 1. Had the command written through the
  // link, the target would no longer equal hello.
  const ChildResult throughLink = history({"export", "2", link, "--force"});
  EXPECT_EQ(throughLink.exitStatus, EX_CANTCREAT);
  expectOneLine(throughLink, "is a symbolic link, not a regular file; it is never replaced");
  EXPECT_TRUE(readClipboardSnapshotFile(file).snapshot->items[0] == hello) << "nothing written through the link";

  const ChildResult unknown = history({"export", "99", directory / "none.plist"});
  EXPECT_EQ(unknown.exitStatus, EX_DATAERR);
  EXPECT_EQ(unknown.err, "clipboard-snapshot-history: no entry has the ID 99 (list shows them)\n");
  // The ID has to be looked up before the file is created, or a failed export would leave an empty
  // file behind.
  EXPECT_EQ(::access((directory / "none.plist").c_str(), F_OK), -1) << "nothing written for no entry";
}

// Encodes the response as a property list and returns the path it was given, so that a call can
// stand where a file name is expected.
std::string writeSnapshot(const std::string& file, const ClipboardSnapshotHelperResponse& response) {
  const Bytes content = platform::PropertyListEncoder().encode(response);
  testing::writeFile(file, std::string(content.begin(), content.end()));
  return file;
}

// Wraps items in a successful response, with the totals summed over the items: one with 5 bytes of
// text and one with 5000 and 6 bytes give 3 types and 5011 bytes. The second member is the failure
// code, empty here.
ClipboardSnapshotHelperResponse snapshotOf(const std::vector<Item>& items) {
  ClipboardSnapshotWire snapshot;
  snapshot.items = items;
  for (const Item& each : items) {
    snapshot.typeCount += static_cast<std::int64_t>(each.representations.size());
    for (const auto& representation : each.representations) {
      snapshot.byteCount += static_cast<std::int64_t>(representation.data.size());
    }
  }
  return {snapshot, std::nullopt};
}

TEST_F(HistoryCommandTest, ImportRecordsEachItemAndPrintsItsId) {
  const Item first = item({{"text/plain", bytes("first")}});
  const Item second = item({{"image/png", pattern(5000)}, {"text/plain", bytes("second")}});
  const std::string file = writeSnapshot(directory / "two.plist", snapshotOf({first, second}));
  // Into the default history, made for it, private.
  ChildResult result = plain({"import", file});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "1\n2\n");
  EXPECT_EQ(result.err, "");
  const std::string made = directory / "data/vesk-clipboard-snapshot/history.sqlite";
  struct stat status {};
  ASSERT_EQ(::stat(made.c_str(), &status), 0) << "XDG_DATA_HOME's history";
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((directory / "data/vesk-clipboard-snapshot").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  {
    const ClipboardHistoryReader reader(made);
    EXPECT_TRUE(onlyItem(reader.read(1)) == first);
    EXPECT_TRUE(onlyItem(reader.read(2)) == second);
    EXPECT_EQ(reader.entry(2)->selection, "CLIPBOARD");
  }
  // The same item again is the same entry, moved to the top; from standard
  // input, on PRIMARY.
  result = shell("\"$HISTORY_COMMAND\" import - --pasteboard-name primary < " + file);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "1\n2\n");
  const ChildResult listed = plain({"list", "--format", "{id} {selection}"});
  EXPECT_EQ(listed.out, "2 PRIMARY\n1 PRIMARY\n") << listed.err;
}

TEST_F(HistoryCommandTest, ImportKeepsWhatTheRetentionOptionsSay) {
  std::vector<Item> items;
  for (int i = 0; i < 5; ++i) items.push_back(item({{"text/plain", bytes("item " + std::to_string(i))}}));
  const std::string file = writeSnapshot(directory / "five.plist", snapshotOf(items));
  const ChildResult result = history({"import", file, "--history-max-entries", "3"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // All five IDs are printed, although entries 1 and 2 no longer exist when the command ends: with
  // room for three, the list keeps 5, 4 and 3.
  EXPECT_EQ(result.out, "1\n2\n3\n4\n5\n");
  EXPECT_EQ(history({"list", "--format", "{id}"}).out, "5\n4\n3\n");
  // Old entries go with --history-max-age; the pinned one stays.
  const std::string aging = directory / "aging.sqlite";
  {
    // A history of its own, with entries three and two days old. Importing with a limit of one day
    // removes entry 2; entry 1 is older but pinned. The new entry gets the ID 3, not the one that
    // was freed.
    HistoryStore store(aging);
    store.record(item({{"text/plain", bytes("old and pinned")}}), "CLIPBOARD", now - 3 * kDay, keepAll());
    store.record(item({{"text/plain", bytes("old")}}), "CLIPBOARD", now - 2 * kDay, keepAll());
    ASSERT_TRUE(store.setPinned(1, true));
  }
  const std::string one = writeSnapshot(directory / "one.plist", snapshotOf({item({{"text/plain", bytes("new")}})}));
  const ChildResult aged = history({"import", one, "--history-max-age", "1d"}, aging);
  ASSERT_EQ(aged.exitStatus, 0) << aged.err;
  EXPECT_EQ(aged.out, "3\n");
  EXPECT_EQ(history({"list", "--format", "{id}"}, aging).out, "3\n1\n");
  const ChildResult badAge = history({"import", one, "--history-max-age", "1 day"});
  EXPECT_EQ(badAge.exitStatus, EX_USAGE);
  EXPECT_EQ(badAge.err.rfind("clipboard-snapshot-history: --history-max-age needs a duration", 0), 0u) << badAge.err;
}

TEST_F(HistoryCommandTest, ImportRefusesWhatIsNoSnapshot) {
  record(hello, now);
  const std::string before = testing::readFile(path);
  const std::string failure =
      writeSnapshot(directory / "failure.plist", ClipboardSnapshotHelperResponse{std::nullopt, "unavailable"});
  const std::string junk = directory / "junk.plist";
  // Begins with the header of a binary property list, so the refusal has to come from reading
  // further than the header.
  testing::writeFile(junk, "bplist00 and nothing more");
  const struct {
    std::string file;
    int status;
    std::string words;
  } rows[] = {
      {failure, EX_DATAERR, failure + " holds the failure code \"unavailable\", not a snapshot"},
      {junk, EX_DATAERR, junk + " is not a valid snapshot: "},
      {directory / "missing.plist", EX_NOINPUT, directory / "missing.plist"},
  };
  // A file that cannot be found has a status other than one whose content is refused, so a script
  // can tell them apart.
  for (const auto& row : rows) {
    const ChildResult result = history({"import", row.file});
    EXPECT_EQ(result.exitStatus, row.status) << row.file;
    EXPECT_EQ(result.out, "");
    expectOneLine(result, row.words);
  }
  // None of the refused files added an entry; the one recorded at the start is still alone.
  EXPECT_EQ(history({"list", "--format", "{id}"}).out, "1\n");
}

TEST_F(HistoryCommandTest, PinUnpinDeleteAndClear) {
  recordSample();
  // The ID with "pinned" right behind it, so one string shows which entries are left, their order
  // and their pins.
  const auto listed = [&] { return history({"list", "--format", "{id}{pinned}"}).out; };
  EXPECT_EQ(listed(), "4pinned\n3\n2\n1\n");
  // The steps build on one another, so their order matters: each starts from the list the step
  // before it left. Pinning twice is no error. A delete with one unknown ID removes nothing, not
  // even the IDs named before it. Clear spares pinned entries unless --all is given.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string err;
    std::string after;
  } steps[] = {
      {{"pin", "1"}, 0, "", "4pinned\n3\n2\n1pinned\n"},
      {{"pin", "1"}, 0, "", "4pinned\n3\n2\n1pinned\n"},
      {{"unpin", "4"}, 0, "", "4\n3\n2\n1pinned\n"},
      {{"pin", "12"}, EX_DATAERR, "no entry has the ID 12 (list shows them)", "4\n3\n2\n1pinned\n"},
      {{"delete", "3", "99", "2"},
       EX_DATAERR,
       "no entry has the ID 99 (list shows them); nothing was deleted",
       "4\n3\n2\n1pinned\n"},
      {{"delete", "3", "2"}, 0, "", "4\n1pinned\n"},
      {{"delete", "3"}, EX_DATAERR, "no entry has the ID 3 (list shows them); nothing was deleted", "4\n1pinned\n"},
      {{"clear"}, 0, "", "1pinned\n"},
      {{"clear", "--all"}, 0, "", ""},
  };
  for (const auto& step : steps) {
    const ChildResult result = history(step.arguments);
    EXPECT_EQ(result.exitStatus, step.status) << ::testing::PrintToString(step.arguments);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, step.err.empty() ? "" : "clipboard-snapshot-history: " + step.err + "\n");
    EXPECT_EQ(listed(), step.after) << ::testing::PrintToString(step.arguments);
  }
}

TEST_F(HistoryCommandTest, StatsCountsEntriesPinnedOnesAndDistinctContents) {
  recordSample();
  // The same words as entry 1's plain text, with other HTML: a new entry, one
  // new content.
  record(item({{"text/plain;charset=utf-8", bytes("hello world")}, {"text/html", bytes("<i>hello</i>")}}), now);
  const ChildResult json = history({"stats", "--json"});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const nlohmann::json counted = nlohmann::json::parse(json.out);
  // The five entries hold seven contents, of which "hello world" occurs twice and counts once. The
  // sum is 1048647 bytes: text and HTML of entry 1, the image, the text with the tab, the plain
  // words, and the 12 bytes of new HTML.
  const std::int64_t distinct = 11 + 18 + (1 << 20) + 17 + 13 + 12;
  EXPECT_EQ(counted["path"], path);
  EXPECT_EQ(counted["entries"], 5);
  EXPECT_EQ(counted["pinnedEntries"], 1);
  EXPECT_EQ(counted["distinctContents"], 6);
  EXPECT_EQ(counted["distinctBytes"], distinct);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // A lower bound: the size reported may exceed that of the database file itself but not fall
  // short of it.
  EXPECT_GE(counted["fileBytes"].get<std::int64_t>(), status.st_size);
  const ChildResult people = history({"stats"});
  // The file size is taken from the JSON run, so this also requires both forms to report the same
  // number.
  EXPECT_EQ(people.out, "history:            " + path +
                            "\n"
                            "entries:            5\n"
                            "pinned:             1\n"
                            "distinct contents:  6\n"
                            "distinct bytes:     " +
                            std::to_string(distinct) +
                            " bytes (1.0 MiB)\n"
                            "file size:          " +
                            std::to_string(counted["fileBytes"].get<std::int64_t>()) + " bytes (" +
                            sizeText(counted["fileBytes"].get<std::int64_t>()) + ")\n");
}

// Every subcommand, as run on a history that may be missing or broken.
const std::vector<std::vector<std::string>> kEverySubcommand{
    {"list"},
    {"list", "--json"},
    {"search", "x"},
    {"show", "1"},
    {"show", "1", "--type", "text/plain"},
    {"export", "1", "-"},
    {"pin", "1"},
    {"unpin", "1"},
    {"delete", "1"},
    {"clear"},
    {"clear", "--all"},
    {"stats"},
    {"restore", "1"},
};

TEST_F(HistoryCommandTest, AMissingHistoryIsSaidToBeNoneYet) {
  const std::string none = directory / "none/history.sqlite";
  // Import is not in this list, because it creates the history it is pointed at. The others must
  // refuse alike, those that only read and those that change entries.
  for (const auto& arguments : kEverySubcommand) {
    const ChildResult result = history(arguments, none);
    EXPECT_EQ(result.exitStatus, EX_NOINPUT) << ::testing::PrintToString(arguments);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "clipboard-snapshot-history: there is no history yet at " + none +
                              " (clipboard-snapshot-keep --history records one)\n")
        << ::testing::PrintToString(arguments);
  }
  // Looks for the directory and not just the file, as creating the parent would already leave a
  // trace.
  EXPECT_EQ(::access((directory / "none").c_str(), F_OK), -1) << "nothing was made";
  // The default one, from XDG_DATA_HOME.
  const ChildResult byDefault = plain({"list"});
  EXPECT_EQ(byDefault.exitStatus, EX_NOINPUT);
  EXPECT_NE(byDefault.err.find(directory / "data/vesk-clipboard-snapshot/history.sqlite"), std::string::npos)
      << byDefault.err;
}

TEST_F(HistoryCommandTest, AFileThatIsNoUsableHistoryIsOneLineAndLeftAsItWas) {
  const struct {
    const char* name;
    // Writes the unusable file at the path it is given. The rows go from bytes that are no
    // database to a real database with foreign tables, and to one of ours that carries a version
    // from the future.
    std::function<void(const std::string&)> make;
  } rows[] = {
      {"garbage", [](const std::string& file) { testing::writeFile(file, std::string(8192, 'x')); }},
      {"text", [](const std::string& file) { testing::writeFile(file, "not a database\n"); }},
      {"another program's database",
       [](const std::string& file) { runSql(file, "CREATE TABLE notes(text); INSERT INTO notes VALUES ('mine');"); }},
      {"ours, of a newer version",
       [](const std::string& file) {
         { HistoryStore store(file); }
         // SQLite keeps this number in the database's header. The store above is closed first, by
         // its own braces, so that two connections do not meet on the file.
         runSql(file, "PRAGMA user_version = 99;");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TemporaryDirectory own;
    const std::string file = own / "history.sqlite";
    row.make(file);
    // Read after the file was made and compared after each run, so a failure names the subcommand
    // that changed the file.
    const std::string before = testing::readFile(file);
    std::vector<std::vector<std::string>> runs = kEverySubcommand;
    // Import joins in here, unlike for a missing history: a file that exists but is not usable
    // must not be replaced by a new one.
    runs.push_back({"import", writeSnapshot(own / "one.plist", snapshotOf({hello}))});
    for (const auto& arguments : runs) {
      const ChildResult result = history(arguments, file);
      EXPECT_EQ(result.exitStatus, EX_CONFIG) << ::testing::PrintToString(arguments) << result.err;
      // The command has to exit by itself; a crash on damaged data would show as a signal.
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.out, "");
      expectOneLine(result, file);
      EXPECT_EQ(testing::readFile(file), before) << ::testing::PrintToString(arguments) << " changed the file";
    }
  }
}

TEST_F(HistoryCommandTest, AnUnknownIdIsOneLine) {
  recordSample();
  for (const auto& arguments : kEverySubcommand) {
    // Picks the subcommands whose first operand is the ID 1, such as show, pin and restore, and
    // passes over the likes of clear and search. The size is tested first because some have no
    // second argument.
    if (arguments.size() < 2 || arguments[1] != "1") continue;
    std::vector<std::string> unknown = arguments;
    unknown[1] = "77";
    const ChildResult result = history(unknown);
    EXPECT_EQ(result.exitStatus, EX_DATAERR) << ::testing::PrintToString(unknown);
    EXPECT_EQ(result.out, "");
    // Searched for inside the line, since delete adds that nothing was deleted.
    expectOneLine(result, "no entry has the ID 77 (list shows them)");
  }
}

TEST_F(HistoryCommandTest, RestoreReadsItsIdFromAPickersLine) {
  recordSample();
  // Refused before any display is looked for: there is none here.
  const struct {
    // Becomes the format of the shell's printf, which turns the \n and \t written here into a line
    // feed and a tab. The ID is the first field up to white space, so "hello world" is refused for
    // "hello", and the 1 on the second line is not considered.
    std::string input;
    std::string err;
  } rows[] = {
      {"", "standard input holds no entry ID (was nothing chosen?)"},
      {"\\n", "standard input holds no entry ID (was nothing chosen?)"},
      {"hello world\\n1\\n", "the first field of standard input, \"hello\", is no entry ID; list shows them"},
      {"77\\tgone\\n", "no entry has the ID 77 (list shows them)"},
  };
  for (const auto& row : rows) {
    const ChildResult result =
        shell("printf '" + row.input + "' | \"$HISTORY_COMMAND\" restore --history-file \"$HISTORY_FILE\"");
    // A different status from the one for a missing display below, which shows that the ID is read
    // and looked up first.
    EXPECT_EQ(result.exitStatus, EX_DATAERR) << row.input;
    EXPECT_EQ(result.err, "clipboard-snapshot-history: " + row.err + "\n");
  }
  // A good ID gets as far as the display, which there is none of.
  const ChildResult chosen =
      shell("printf '  3\\tstill one line\\0 2\\n' | \"$HISTORY_COMMAND\" restore --history-file \"$HISTORY_FILE\"");
  EXPECT_EQ(chosen.exitStatus, EX_UNAVAILABLE) << chosen.err;
}

}  // namespace
}  // namespace vesk::history
