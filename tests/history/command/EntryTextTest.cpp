// How the history command shows an entry, as tables: ages and sizes in a few
// characters, previews that stay on one line and cannot drive a terminal,
// cutting to a terminal's columns (wide and combining characters included),
// the --format templates pickers use, and the aligned list for people.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EntryText.h"
#include "HistoryRetentionOptions.h"

namespace vesk::history {
namespace {

// Calls the text functions behind the history command directly, on entries built in memory, so no
// store, clock or child process takes part. Each table row holds an input and the exact text
// expected, and the loop under it names the failing row and goes on with the next. Times are
// milliseconds, and the present is passed in as a number, so results do not depend on when the
// tests run. The last test turns option text into a Retention and durations back into text.
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

TEST(EntryText, AgeIsItsLargestWholeUnit) {
  // A fixed present, from which each row's age is subtracted. Ages are cut down, not rounded: 5999
  // ms shows 5s, and one millisecond short of an hour still shows 59m. Days are the largest unit,
  // so 400 days stay 400d.
  const std::int64_t now = 1'800'000'000'000;
  const struct {
    std::int64_t ago;
    const char* shown;
  } rows[] = {
      {0, "0s"},
      {-5 * kSecond, "0s"},  // a clock that went back since
      {999, "0s"},
      {5 * kSecond + 999, "5s"},
      {59 * kSecond + 999, "59s"},
      {kMinute, "1m"},
      {3 * kMinute + 59 * kSecond, "3m"},
      {kHour - 1, "59m"},
      {2 * kHour + 30 * kMinute, "2h"},
      {kDay - 1, "23h"},
      {4 * kDay + 23 * kHour, "4d"},
      {400 * kDay, "400d"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ageText(now - row.ago, now), row.shown) << row.ago << " ms ago";
  }
}

TEST(EntryText, SizeIsInBinaryUnitsWithOneDecimal) {
  // The unit has to be chosen after rounding: 1048575 bytes are 1023.999 KiB, which one decimal
  // would turn into 1024.0, so the next unit is expected. The larger sizes are shifted as 64-bit
  // values because 3 << 30 does not fit a 32-bit int.
  const struct {
    std::int64_t bytes;
    const char* shown;
  } rows[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1024 * 1024 - 1, "1.0 MiB"},  // never "1024.0 KiB"
      {1024 * 1024, "1.0 MiB"},
      {std::int64_t{256} << 20, "256.0 MiB"},
      {std::int64_t{3} << 30, "3.0 GiB"},
  };
  for (const auto& row : rows) EXPECT_EQ(sizeText(row.bytes), row.shown) << row.bytes;
}

TEST(EntryText, OneLineEscapesWhatWouldBreakTheLineOrDriveTheTerminal) {
  const struct {
    std::string text;
    const char* shown;
  } rows[] = {
      {"plain words", "plain words"},
      {"two\nlines", "two\\nlines"},
      {"a\tb\r\n", "a\\tb\\r\\n"},
      {"back\\slash", "back\\\\slash"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},  // CSI as one character
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82"},
      {"latin-1 caf\xe9", "latin-1 caf\\xe9"},
      {"cut short \xe6\x97", "cut short \\xe6\\x97"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& row : rows) {
    const std::string shown = oneLine(row.text);
    EXPECT_EQ(shown, row.shown);
    for (const char c : shown) {
      // The cast matters where char is signed: a UTF-8 byte such as 0xc3 would be negative there
      // and count as below 0x20.
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << "a control character left in " << shown;
    }
  }
}

TEST(EntryText, CutsToColumnsAsATerminalCountsThem) {
  const struct {
    std::string text;
    std::size_t columns;
    // Columns, not bytes or characters: the accented word with its exclamation mark is 7 bytes but
    // 5 columns. The three dots count towards the limit, so ten digits in 9 columns keep six, and
    // three wide characters in 5 columns keep one, 2 + 3.
    std::size_t width;  // of the text
    const char* cut;
  } rows[] = {
      {"0123456789", 10, 10, "0123456789"},
      {"0123456789", 9, 10, "012345..."},
      {"0123456789", 3, 10, "012"},  // no room for "..." as well
      {"0123456789", 2, 10, "01"},
      // Wide characters take two columns and are never split.
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 6, 6, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 5, 6, "\xe6\x97\xa5..."},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 6, 6, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      // A combining accent takes none.
      {"cafe\xcc\x81!", 5, 5, "cafe\xcc\x81!"},
      {"", 4, 0, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(columnsOf(row.text), row.width) << row.text;
    const std::string cut = cutToColumns(row.text, row.columns);
    EXPECT_EQ(cut, row.cut) << row.text << " in " << row.columns;
    // At most, not exactly: the empty text fills 0 of its 4 columns.
    EXPECT_LE(columnsOf(cut), row.columns);
  }
}

// An entry as a store would list it, without a store. The selection is fixed; a test that needs
// another one sets it afterwards.
ClipboardHistoryEntry entry(std::int64_t id, std::int64_t copiedAt, bool pinned, std::int64_t types, std::int64_t bytes,
                            std::string preview) {
  ClipboardHistoryEntry made;
  made.id = id;
  made.copiedAt = copiedAt;
  made.selection = "CLIPBOARD";
  made.pinned = pinned;
  made.typeCount = types;
  made.byteCount = bytes;
  made.preview = std::move(preview);
  // Reads the member, because the parameter has been moved from by now. An entry without preview
  // text has no preview type either.
  made.previewType = made.preview.empty() ? "" : "text/plain";
  return made;
}

TEST(EntryText, FormatFillsEveryPlaceholder) {
  // 2027-01-04 20:30:05.250 UTC, as the tests run with TZ=UTC.
  const std::int64_t copiedAt = 1'799'094'605'250;
  const ClipboardHistoryEntry pinned = entry(42, copiedAt, true, 3, 1536, "x");
  ClipboardHistoryEntry primary = entry(7, copiedAt, false, 1, 10, "y");
  // A tab in the selection's name has to come out escaped, or it would add a field to a line that
  // a picker splits at tabs.
  primary.selection = "PRI\tMARY";
  const std::int64_t now = copiedAt + 2 * kHour + 5 * kMinute;
  const struct {
    const char* format;
    // Refers to the two entries above, which outlive the table. The preview is not taken from
    // them: render gets it as its last argument, so the rows expect "shown" and not "x".
    const ClipboardHistoryEntry& entry;
    const char* line;
  } rows[] = {
      {"{id}\\t{preview}", pinned, "42\tshown"},
      {"{id} {age} {types} {size} {pinned}|", pinned, "42 2h 3 1.5 KiB pinned|"},
      {"{pinned}|{selection}", primary, "|PRI\\tMARY"},
      {"{time}", pinned, "2027-01-04 20:30:05"},
      {"{{id}} {id}}}\\n\\\\", pinned, "{id} 42}\n\\"},
      {"no placeholder", pinned, "no placeholder"},
      {"", pinned, ""},
  };
  for (const auto& row : rows) {
    std::string problem;
    const auto format = EntryFormat::parse(row.format, problem);
    // Stops the test here, since the next line dereferences the parsed format.
    ASSERT_TRUE(format) << row.format << ": " << problem;
    EXPECT_EQ(format->render(row.entry, now, "shown"), row.line) << row.format;
  }
}

TEST(EntryText, FormatRefusesWhatItCannotFill) {
  const struct {
    const char* format;
    const char* problem;
  } rows[] = {
      {"{nope}",
       "--format has no placeholder {nope}; there are {id} {age} {time} {selection} {types} {size} "
       "{pinned} {preview}"},
      {"{id", "--format has a { without its }; {{ writes one"},
      {"id}", "--format has a } without its {; }} writes one"},
      {"\\x", "--format knows the escapes \\t, \\n and \\\\, not \\x"},
      {"end\\", "--format knows the escapes \\t, \\n and \\\\, not \\"},
  };
  // A template is refused while it is parsed, before there is an entry to fill it with, and the
  // reason comes back through the second argument. A lone backslash at the end is reported with
  // nothing after it.
  for (const auto& row : rows) {
    std::string problem;
    EXPECT_FALSE(EntryFormat::parse(row.format, problem)) << row.format;
    EXPECT_EQ(problem, row.problem);
  }
}

TEST(EntryText, ListAlignsItsColumnsAndCutsLinesToTheWidth) {
  const std::int64_t now = 1'800'000'000'000;
  const std::vector<ClipboardHistoryEntry> entries{
      entry(1234, now - 5 * kSecond, true, 2, 11, "hello"),
      entry(9, now - 4 * kDay, false, 1, 1024 * 1024, ""),
  };
  // Matched to the entries by position. The second entry has no text, so its bracketed description
  // comes in from the caller.
  const std::vector<std::string> previews{"hello", "[image/png 1.0 MiB]"};
  // Without a width nothing is cut. IDs and sizes are aligned to the right and the type counts to
  // the left, each column as wide as its longest value.
  EXPECT_EQ(listLines(entries, previews, now, std::nullopt),
            (std::vector<std::string>{"1234 *  5s  2 types     11 B  hello",
                                      "   9    4d  1 type   1.0 MiB  [image/png 1.0 MiB]"}));
  // The columns before the preview take 30 of the 40, which leaves 10: seven characters of the
  // description and the three dots. The first line is 35 columns long and stays whole.
  EXPECT_EQ(
      listLines(entries, previews, now, 40),
      (std::vector<std::string>{"1234 *  5s  2 types     11 B  hello", "   9    4d  1 type   1.0 MiB  [image/..."}));
}

TEST(EntryText, TypesTextNamesEachTypeWithItsSize) {
  const std::vector<ClipboardHistoryType> types{{"image/png", 1024 * 1024}, {"x-odd\ntype", 3}};
  // A type's name can hold a line feed as well, so it is escaped like a preview.
  EXPECT_EQ(typesText(types), "[image/png 1.0 MiB, x-odd\\ntype 3 B]");
  EXPECT_EQ(typesText({}), "[no types]");
}

TEST(EntryText, JsonHasExactlyTheDocumentedFields) {
  ClipboardHistoryEntry shown = entry(3, 1'799'094'605'250, true, 2, 43, "two\nlines \xe2\x9c\x93");
  shown.previewType = "text/plain;charset=utf-8";
  // Compared as text, so that the order of the fields and the absence of spaces count too. The
  // check mark stands in an ordinary literal between the raw ones, as raw literals do not read \x
  // escapes.
  EXPECT_EQ(entriesJson({shown, entry(1, 5, false, 1, 4, "")}),
            R"([{"id":3,"copiedAt":1799094605250,"selection":"CLIPBOARD","pinned":true,"typeCount":2,)"
            R"("byteCount":43,"preview":"two\nlines )"
            "\xe2\x9c\x93"
            R"(","previewType":"text/plain;charset=utf-8"},)"
            R"({"id":1,"copiedAt":5,"selection":"CLIPBOARD","pinned":false,"typeCount":1,"byteCount":4,)"
            R"("preview":"","previewType":""}])");
  EXPECT_EQ(entriesJson({}), "[]");
}

TEST(RetentionOptions, TakeTheirValuesAndRefuseOthers) {
  const struct {
    const char* option;
    const char* value;
    bool taken;
  } rows[] = {
      {"history-max-entries", "1", true},     {"history-max-entries", "0", false},
      {"history-max-entries", "-3", false},   {"history-max-entries", "12x", false},
      {"history-max-bytes", "1048576", true}, {"history-max-bytes", "1M", false},
      {"history-max-age", "45s", true},       {"history-max-age", "90m", true},
      {"history-max-age", "12h", true},       {"history-max-age", "30d", true},
      {"history-max-age", "30", false},       {"history-max-age", "0d", false},
      {"history-max-age", "d", false},        {"history-max-age", "1w", false},
      {"history-max-age", "-1d", false},      {"history-max-age", "99999999999d", false},
  };
  for (const auto& row : rows) {
    // Fresh for each row, and declared before the options that write into it, so it outlives them.
    Retention retention;
    const std::vector<cli::Option> options = retentionOptions(retention);
    const auto option =
        std::find_if(options.begin(), options.end(), [&](const cli::Option& o) { return o.name == row.option; });
    ASSERT_NE(option, options.end()) << row.option;
    EXPECT_EQ(option->take(row.value), row.taken) << "--" << row.option << " " << row.value;
  }
  Retention retention;
  const std::vector<cli::Option> options = retentionOptions(retention);
  ASSERT_EQ(options.size(), 3u);
  // Taking a value stores it in the Retention the options were made from, which the next lines
  // read. The positions fix the options' order: entries, bytes, age.
  EXPECT_TRUE(options[0].take("5") && options[1].take("4096") && options[2].take("12h"));
  EXPECT_EQ(retention.maxEntries, 5);
  EXPECT_EQ(retention.maxBytes, 4096);
  EXPECT_EQ(retention.maxAge, std::chrono::hours(12));
  // The largest unit that divides the duration exactly, unlike an age: 36 hours do not become 1d,
  // nor 90 seconds 1m.
  EXPECT_EQ(formatDuration(std::chrono::hours(36)), "36h");
  EXPECT_EQ(formatDuration(std::chrono::days(30)), "30d");
  EXPECT_EQ(formatDuration(std::chrono::seconds(90)), "90s");
}

}  // namespace
}  // namespace vesk::history
