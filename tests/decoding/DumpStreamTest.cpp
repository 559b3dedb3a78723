// clipboard-snapshot-dump reading "-" and pipes, writing one representation's
// bytes alone with --type, limiting the view with --item, and refusing a
// property list that holds neither a snapshot nor a failure code.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "ClipboardSnapshotHelperResponse.h"
#include "plist/PropertyListEncoder.h"
#include "PlistOracle.h"
#include "TemporaryDirectory.h"

namespace vesk {
namespace {

using testing::ChildResult;
using testing::TemporaryDirectory;

// Runs the dump tool as a child process and checks its exit status, output and error text for
// snapshots given as a file, on standard input or through a named pipe. A test encodes a response
// into a temporary directory, starts the tool directly or through sh, and compares what comes back
// with fixed text or with the bytes it encoded. Both ways of starting it share the environment set
// here, so the locale and search path of the person running the tests do not alter the messages.
// The statuses follow the sysexits convention: 64 for wrong usage, 65 for bad data, 66 for input
// that cannot be read.
testing::ChildOptions childOptions() {
  testing::ChildOptions options;
  options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
  return options;
}

// Passes the arguments as a vector with no shell between, so a path or type name needs no quoting
// here, unlike in the scripts given to shell.
ChildResult dump(const std::vector<std::string>& arguments) {
  return testing::runChild(VESK_DUMP_TOOL, arguments, childOptions());
}

// `script` run by sh with the tool as $0 and `file` as $1: how the tests give
// it a real pipe, or a file, as standard input.
ChildResult shell(const std::string& script, const std::string& file) {
  return testing::runChild("/bin/sh", {"-c", script, VESK_DUMP_TOOL, file}, childOptions());
}

std::string write(const TemporaryDirectory& directory, const std::string& name, const Bytes& bytes) {
  const std::string path = directory / name;
  testing::writeFile(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

std::string writeResponse(const TemporaryDirectory& directory, const ClipboardSnapshotHelperResponse& response) {
  return write(directory, "snapshot.plist", platform::PropertyListEncoder().encode(response));
}

// Index 1 gives 131 and index 256 gives 1 rather than 0, because the shifted term moves the
// pattern on after 256 bytes. Sizes that are not a multiple of 256 work the same way.
Bytes patterned(std::size_t size) {
  Bytes bytes(size);
  // Zero bytes every so often, so that nothing stops at a NUL.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0 : i * 131 + (i >> 8));
  return bytes;
}

Bytes text(std::string_view value) { return Bytes(value.begin(), value.end()); }

// Item 0 holds UTF8_STRING twice, so a lookup by type has to choose, and a payload with zero bytes
// at both ends. Item 1 holds an empty payload and one of 6 MiB, far more than a pipe buffers, so
// reads and writes have to be repeated until the data ends.
ClipboardSnapshotHelperResponse twoItems() {
  ClipboardSnapshotWire snapshot{
      7,
      {{{{"UTF8_STRING", text("first")},
         {"application/x-nul", {0, 'a', 0, 0, 'b', 0}},
         {"UTF8_STRING", text("later")}}},
       {{{"text/plain", text("second item")}, {"empty", {}}, {"big", patterned(std::size_t{6} << 20)}}}},
      6,
      (std::size_t{6} << 20) + 32};
  return {snapshot, std::nullopt};
}

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(DumpStream, ReadsStandardInputAndPipesLikeAFile) {
  TemporaryDirectory directory;
  const std::string file = writeResponse(directory, twoItems());
  // A file with three bytes in front: standard input that a command before
  // has read those from must be read from where it stands.
  Bytes prefixed = text("xyz");
  const Bytes encoded = platform::PropertyListEncoder().encode(twoItems());
  prefixed.insert(prefixed.end(), encoded.begin(), encoded.end());
  const std::string prefixedFile = write(directory, "prefixed.plist", prefixed);
  // A named pipe is opened by its path like a file but has no size to ask for and cannot be
  // rewound. One is enough for both views, because a finished run leaves no data in it.
  const std::string fifo = directory / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  for (const bool json : {false, true}) {
    const std::string view = json ? " --json" : "";
    // The run on the plain file sets the expected output, so this test checks that the routes
    // agree and leaves the exact wording to other tests.
    const ChildResult expected = dump(json ? std::vector<std::string>{"--json", file} : std::vector<std::string>{file});
    ASSERT_EQ(expected.exitStatus, 0) << expected.err;
    // The scripts cover a pipe and a redirected file, each named as - and as /dev/stdin, then a
    // redirected file already read up to byte 3, then the named pipe. In the last one cat runs in
    // the background because opening a pipe for writing waits for a reader; in the foreground it
    // would block before the tool started.
    const std::pair<std::string, std::string> runs[] = {
        {"cat \"$1\" | \"$0\"" + view + " -", file},
        {"cat \"$1\" | \"$0\"" + view + " /dev/stdin", file},
        {"\"$0\"" + view + " - < \"$1\"", file},
        {"\"$0\"" + view + " /dev/stdin < \"$1\"", file},
        {"{ dd bs=1 count=3 of=/dev/null 2>/dev/null; \"$0\"" + view + " -; } < \"$1\"", prefixedFile},
        {"cat \"$1\" > " + fifo + " & \"$0\"" + view + " " + fifo, file},
    };
    for (const auto& [script, input] : runs) {
      const ChildResult result = shell(script, input);
      EXPECT_EQ(result.exitStatus, 0) << script << ": " << result.err;
      EXPECT_EQ(result.err, "") << script;
      // Compared inside EXPECT_TRUE so that a mismatch prints 200 characters instead of two
      // outputs that run to megabytes in the JSON view.
      EXPECT_TRUE(result.out == expected.out) << script << ": " << result.out.substr(0, 200);
    }
  }
}

TEST(DumpStream, NamesStandardInputInItsMessages) {
  TemporaryDirectory directory;
  // The text starts with the signature of a binary property list, so the refusal has to come from
  // what follows it.
  const std::string bad = write(directory, "bad.plist", text("bplist00 and nothing more"));
  const ChildResult invalid = shell("cat \"$1\" | \"$0\" -", bad);
  EXPECT_EQ(invalid.exitStatus, 65);
  EXPECT_TRUE(invalid.err.starts_with("clipboard-snapshot-dump: standard input is not a valid snapshot: "))
      << invalid.err;
  // The shell closes descriptor 0 before starting the tool, so reading itself fails. That is
  // status 66, apart from the 65 for input that was read but made no sense.
  const ChildResult closed = shell("\"$0\" - <&-", bad);
  EXPECT_EQ(closed.exitStatus, 66);
  EXPECT_TRUE(closed.err.starts_with("clipboard-snapshot-dump: cannot read standard input: ")) << closed.err;
  // A pseudo-terminal's master side is a terminal too.
  const ChildResult terminal = shell("\"$0\" - < /dev/ptmx", bad);
  // A terminal counts as wrong usage, not as unreadable input: waiting for a person to type a
  // binary file would look like a hang.
  EXPECT_EQ(terminal.exitStatus, 64);
  EXPECT_EQ(terminal.out, "");
  EXPECT_EQ(terminal.err,
            "clipboard-snapshot-dump: standard input is a terminal; give FILE, or pipe a snapshot to -\n");
}

TEST(DumpStream, TypeWritesTheBytesAloneExactly) {
  TemporaryDirectory directory;
  const ClipboardSnapshotHelperResponse response = twoItems();
  const std::string file = writeResponse(directory, response);
  // A reference into response, which therefore has to stay alive and unchanged while the rows are
  // built.
  const auto& items = response.snapshot->items;
  const struct {
    std::vector<std::string> options;
    Bytes expected;
  } rows[] = {
      {{"--type", "UTF8_STRING"}, text("first")},  // the first of two, item 0 by default
      {{"--type", "application/x-nul"}, items[0].representations[1].data},
      {{"--item", "1", "--type", "empty"}, {}},
      {{"--type=big", "--item=1"}, items[1].representations[2].data},
  };
  for (const auto& row : rows) {
    std::string options;
    // The options are pasted into the script unquoted, so a new row cannot use a type name with
    // spaces or shell characters.
    for (const std::string& option : row.options) options += " " + option;
    // From the file, and through pipes on both sides.
    for (const std::string& script : {"\"$0\"" + options + " \"$1\"", "cat \"$1\" | \"$0\"" + options + " - | cat"}) {
      const ChildResult result = shell(script, file);
      // In the second script this is the status of the last cat, not of the tool. A failure of the
      // tool shows there through the error text and the size.
      EXPECT_EQ(result.exitStatus, 0) << script << ": " << result.err;
      EXPECT_EQ(result.err, "") << script;
      // The size is checked apart from the bytes, so a cut or padded output reports two numbers.
      // For the type named empty both are 0: a representation without bytes is found and written
      // as nothing, not reported as missing.
      EXPECT_EQ(result.out.size(), row.expected.size()) << script;
      EXPECT_TRUE(result.out == asText(row.expected)) << script;
    }
  }
}

TEST(DumpStream, APipedSnapshotIsNotHeldBesideItsRecords) {
  TemporaryDirectory directory;
  // 48 MiB is large enough to outweigh the rest of the process. The limit below is one and a half
  // payloads, 73,728 KiB, which lies between one copy at 49,152 and two at 98,304.
  constexpr std::size_t kPayload = std::size_t{48} << 20;
  const std::string file = writeResponse(
      directory,
      {ClipboardSnapshotWire{1, {{{{"big", patterned(kPayload)}}}}, 1, std::int64_t{kPayload}}, std::nullopt});
  // The largest process of the pipeline: the dump, holding the payload once
  // (twice would be 96 MiB).
  const ChildResult result = shell("cat \"$1\" | \"$0\" --type big - | wc -c", file);
  // A pipeline ends with the status of wc, so the byte count in the next check is what proves that
  // the tool wrote the payload.
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, std::to_string(kPayload) + "\n");
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's shadow memory and quarantine come on top.
  EXPECT_LT(result.maxResidentKilobytes, static_cast<long>(kPayload * 3 / 2 / 1024));
#endif
}

TEST(DumpStream, ItemAloneLimitsEitherView) {
  TemporaryDirectory directory;
  const ClipboardSnapshotWire snapshot{3, {{{{"a", text("A")}}}, {{{"b", text("B")}, {"c", {0xFF}}}}}, 3, 3};
  // A response may carry a snapshot and a failure code together; both are set here to see which of
  // them survives --item in either view.
  const std::string file = writeResponse(directory, {snapshot, "note"});
  const ChildResult readable = dump({"--item", "1", file});
  ASSERT_EQ(readable.exitStatus, 0) << readable.err;
  // The heading, the counts and the failure line still describe the whole file, hence 2 items and
  // type count 3. Item 1 keeps its own number although it is the only one listed.
  EXPECT_EQ(readable.out,
            "snapshot of change count 3: 2 items\n"
            "  item 1: 2 representations\n"
            "    b  1 byte  hex 42\n"
            "    c  1 byte  hex ff\n"
            "  type count 3, byte count 3\n"
            "failure: note\n");
  const ChildResult json = dump({"--json", "--item", "1", file});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  // In JSON the item stands alone, without the snapshot around it and without the failure. The
  // byte 0x42 splits into the six-bit values 16 and 32, which gives Qg and two padding signs.
  EXPECT_EQ(json.out, R"({"representations":[{"type":"b","data":"Qg=="},{"type":"c","data":"/w=="}]})"
                      "\n");
}

TEST(DumpStream, RefusesWhatTheFileDoesNotHold) {
  TemporaryDirectory directory;
  const ClipboardSnapshotWire none{1, {}, 0, 0};
  // The type a occurs twice and one name contains a quotation mark, both for the list of types in
  // the last message of this test.
  const ClipboardSnapshotWire one{1, {{{{"a", text("A")}, {"b\"c", text("B")}, {"a", text("again")}}}}, 3, 7};
  const struct {
    ClipboardSnapshotHelperResponse response;
    std::vector<std::string> options;
    std::string message;  // after "clipboard-snapshot-dump: FILE"
  } rows[] = {
      {{std::nullopt, "byte-limit"}, {"--type", "a"}, " holds the failure code \"byte-limit\", not a snapshot"},
      {{std::nullopt, "byte-limit"}, {"--item", "0"}, " holds the failure code \"byte-limit\", not a snapshot"},
      {{none, std::nullopt}, {"--type", "a"}, " has no item 0 (it has 0)"},
      {{one, std::nullopt}, {"--item", "1", "--type", "a"}, " has no item 1 (it has 1)"},
      {{one, std::nullopt}, {"--item", "1", "--json"}, " has no item 1 (it has 1)"},
  };
  // Without --item the tool looks for item 0, so a snapshot with no items fails on the index
  // before the type matters. A failure code is reported ahead of both.
  for (const auto& row : rows) {
    const std::string file = writeResponse(directory, row.response);
    std::vector<std::string> arguments = row.options;
    arguments.push_back(file);
    const ChildResult result = dump(arguments);
    EXPECT_EQ(result.exitStatus, 65) << row.message;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "clipboard-snapshot-dump: " + file + row.message + "\n");
  }
  // A missing type is named with the types there are, each once.
  const std::string file = writeResponse(directory, {one, std::nullopt});
  // Reading from a pipe also shows that this message names standard input where it would otherwise
  // name the file.
  const ChildResult missing = shell("cat \"$1\" | \"$0\" --type image/png -", file);
  EXPECT_EQ(missing.exitStatus, 65);
  EXPECT_EQ(missing.out, "");
  // The second a is left out of the list, and the quotation mark inside b"c is printed as it
  // stands.
  EXPECT_EQ(missing.err,
            "clipboard-snapshot-dump: item 0 of standard input has no type \"image/png\"; it has \"a\", \"b\"c\"\n");
}

TEST(DumpStream, TypeWithJsonIsAUsageError) {
  // Nothing here creates FILE, so status 64 instead of 66 shows that the options are judged before
  // the file is opened. The two rows put --json after and before --type, and use both spellings of
  // a value.
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"--type", "a", "--json", "FILE"}, {"--json", "FILE", "--type=a"}}) {
    const ChildResult result = dump(arguments);
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "clipboard-snapshot-dump: --type writes the bytes alone and does not go with --json\n"
              "usage: clipboard-snapshot-dump [--json] [--item N] [--type TYPE] FILE\n");
  }
}

TEST(DumpStream, PropertyListWithNeitherSnapshotNorFailureExits65) {
  TemporaryDirectory directory;
  // An empty dictionary, an unrelated key, and a key that merely begins with snapshot, which must
  // not be taken for the real one.
  for (const char* value : {"{}", R"({"unrelated": 1})", R"({"snapshotx": "no"})"}) {
    const std::string file = write(directory, "other.plist", testing::writeWithPlistlib(nlohmann::json::parse(value)));
    // The check has to come before the choice of view: with --type or --item the same message is
    // expected, not one about a missing item.
    for (const auto& options :
         std::vector<std::vector<std::string>>{{}, {"--json"}, {"--type", "a"}, {"--item", "0"}}) {
      std::vector<std::string> arguments = options;
      arguments.push_back(file);
      const ChildResult result = dump(arguments);
      EXPECT_EQ(result.exitStatus, 65) << value;
      EXPECT_EQ(result.out, "") << value;
      EXPECT_EQ(result.err, "clipboard-snapshot-dump: " + file + " holds neither a snapshot nor a failure code\n")
          << value;
    }
  }
}

}  // namespace
}  // namespace vesk
