// The invocation rules that need no process around them: the limit grammar,
// the option lookup, and when the environment is consulted. The checks on the
// output location run on real directories in the executable's tests.

#include <gtest/gtest.h>

#include <algorithm>

#include "Arguments.h"
#include "TemporaryDirectory.h"

namespace vesk {
namespace {

// Traces stay on one line and in ASCII.
std::string printable(const std::string& text) {
  // Digits for the escapes below, indexed by half a byte, so an index must lie between 0 and 15.
  static constexpr char kHex[] = "0123456789abcdef";
  // The quotes make an empty text and blanks at either end visible in a trace, as in "5 ".
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xEF is negative; without the cast it would fail the
    // range test but then give a negative index into kHex.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      // High half first, so a tab becomes \x09 and 0xEF becomes \xef.
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out + "\"";
}

// One text and what the limit grammar makes of it. The text is a std::string and not a C string,
// so that it can carry an embedded NUL.
struct LimitCase {
  std::string text;
  std::optional<std::int64_t> value;  // nullopt: refused
};

// Shared by the direct test of parseLimit and the tests of the four options that take a limit, so
// a row added here is checked in all of those places. The list is built on the first call and kept
// for later ones.
const std::vector<LimitCase>& limitCases() {
  // The value decides, not the length or the sign: "-0" is accepted because it is zero, and
  // leading zeros do not count towards overflow. 9223372036854775807 is the largest signed 64-bit
  // value, and one more is refused. 18446744073709551616 is 2 to the power 64, which would wrap
  // round to 0 in unchecked 64-bit arithmetic.
  static const std::vector<LimitCase> cases{
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"-000", 0},
      {"+5", 5},
      {"007", 7},
      {"42", 42},
      {"9223372036854775807", 9223372036854775807},
      {"+9223372036854775807", 9223372036854775807},
      {"0009223372036854775807", 9223372036854775807},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"-9223372036854775807", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"\t5", std::nullopt},
      {"5\n", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1,000", std::nullopt},
      {"5.0", std::nullopt},
      {"++5", std::nullopt},
      {"+-5", std::nullopt},
      {"5-", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"\xEF\xBC\x95", std::nullopt},         // fullwidth five
      {"1\xEF\xBC\x90", std::nullopt},        // one, fullwidth zero
      {"\xD9\xA5", std::nullopt},             // Arabic-Indic five
      {std::string("5\0", 2), std::nullopt},  // an embedded NUL cannot reach us through argv, but the rule holds
  };
  return cases;
}

TEST(Arguments, LimitGrammarAcceptsExactlyASignedDecimalThatFitsAndIsNotNegative) {
  for (const LimitCase& c : limitCases()) {
    SCOPED_TRACE(printable(c.text));
    EXPECT_EQ(Arguments::parseLimit(c.text), c.value);
  }
}

// A complete, valid invocation on a real private directory; tests change one
// element at a time.
class Invocation : public ::testing::Test {
 protected:
  // Other tests edit this list by position. The program path must stay first, because options are
  // inserted right after it, and --output with its path must stay last, because options are
  // inserted two from the end and dropping the final element must leave --output without a value.
  // The limits 1, 2 and 3 differ so that a mix-up between them shows.
  std::vector<std::string> valid() const {
    return {"/usr/libexec/VeskClipboardSnapshotHelper",
            "--pasteboard-name",
            "Vesk.Test",
            "--maximum-items",
            "1",
            "--maximum-types",
            "2",
            "--maximum-bytes",
            "3",
            "--output",
            directory_ / "snapshot.plist"};
  }

  std::optional<Arguments> make(const std::vector<std::string>& argumentList) {
    lookups_.clear();
    return Arguments::make(argumentList, [this](const std::string& name) -> std::optional<std::string> {
      lookups_.push_back(name);
      if (name == "TMPDIR") return directory_.path();
      return std::nullopt;
    });
  }

  testing::TemporaryDirectory directory_;
  // Names asked of the environment during the last make, in order. Empty after a refusal means
  // that the options were rejected before the environment was consulted.
  std::vector<std::string> lookups_;
};

TEST_F(Invocation, ValidListGivesTheRecordAndReadsTheEnvironmentOnce) {
  const auto arguments = make(valid());
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->pasteboardName, "Vesk.Test");
  EXPECT_EQ(arguments->maximumItems, 1);
  EXPECT_EQ(arguments->maximumTypes, 2);
  EXPECT_EQ(arguments->maximumBytes, 3);
  EXPECT_EQ(arguments->outputURL.path(), directory_ / "snapshot.plist");
  // Comparing the whole list checks both that TMPDIR is asked for once and that no other variable
  // is read.
  EXPECT_EQ(lookups_, std::vector<std::string>{"TMPDIR"});
}

// Each limit option follows the same grammar, and a refused limit leaves the
// environment unread.
TEST_F(Invocation, EachLimitOptionFollowsTheGrammar) {
  // The order must match that of the values array below, because both are indexed by the same
  // position.
  const char* const options[] = {"--maximum-items", "--maximum-types", "--maximum-bytes"};
  for (std::size_t which = 0; which < std::size(options); ++which) {
    for (const LimitCase& limit : limitCases()) {
      SCOPED_TRACE(std::string(options[which]) + " " + printable(limit.text));
      // A fresh copy for every row, so that only the one limit differs from a valid list.
      std::vector<std::string> list = valid();
      *(std::find(list.begin(), list.end(), options[which]) + 1) = limit.text;
      const auto arguments = make(list);
      // An ASSERT, since a mismatch would make the code below dereference an empty optional,
      // either the arguments or the expected value.
      ASSERT_EQ(arguments.has_value(), limit.value.has_value());
      if (!arguments) {
        EXPECT_TRUE(lookups_.empty());
        continue;
      }
      // Picks out the field that belongs to the option under test, so a limit stored in the wrong
      // field is noticed.
      const std::int64_t values[] = {arguments->maximumItems, arguments->maximumTypes, arguments->maximumBytes};
      EXPECT_EQ(values[which], *limit.value);
    }
  }
}

// The valid list names none of the three optional settings, so what comes back is their defaults.
TEST_F(Invocation, OptionalOptionsHaveSafeDefaults) {
  const auto arguments = make(valid());
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->unreadableTypes, UnreadableTypes::fail);
  EXPECT_EQ(arguments->maximumSeconds, 60);
  EXPECT_EQ(arguments->sensitiveContent, SensitiveContent::capture);
}

// The run's bound takes a limit's text: the same grammar, the same refusals.
TEST_F(Invocation, MaximumSecondsFollowsTheLimitGrammar) {
  for (const LimitCase& limit : limitCases()) {
    SCOPED_TRACE(printable(limit.text));
    std::vector<std::string> list = valid();
    // Goes in right after the program path, ahead of the required options.
    list.insert(list.begin() + 1, {"--maximum-seconds", limit.text});
    const auto arguments = make(list);
    // A bad value refuses the whole invocation; it does not fall back to the default of 60. An
    // accepted 0 comes back as 0 and is not replaced by the default either.
    ASSERT_EQ(arguments.has_value(), limit.value.has_value());
    if (arguments) {
      EXPECT_EQ(arguments->maximumSeconds, *limit.value);
    } else {
      EXPECT_TRUE(lookups_.empty());
    }
  }
}

TEST_F(Invocation, UnreadableTypesAcceptsExactlyFailOrOmit) {
  // The match is on the whole text and on case, so blanks, capitals and a trailing NUL are
  // refused. The NUL row gives its length of 5, as a bare literal would end after "omit" and be
  // accepted.
  const struct {
    std::string text;
    std::optional<UnreadableTypes> value;  // nullopt: refused
  } cases[] = {{"fail", UnreadableTypes::fail},
               {"omit", UnreadableTypes::omit},
               {"", std::nullopt},
               {"Omit", std::nullopt},
               {"OMIT", std::nullopt},
               {"omit ", std::nullopt},
               {" fail", std::nullopt},
               {"skip", std::nullopt},
               {"--output", std::nullopt},
               {std::string("omit\0", 5), std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.text));
    std::vector<std::string> list = valid();
    // Inserted before the final --output and its path. In the "--output" row the value is
    // therefore also the first --output in the list, and the element after it is again "--output",
    // which as an output path is relative.
    list.insert(list.end() - 2, {"--unreadable-types", c.text});
    const auto arguments = make(list);
    ASSERT_EQ(arguments.has_value(), c.value.has_value());
    if (arguments) {
      EXPECT_EQ(arguments->unreadableTypes, *c.value);
    } else {
      EXPECT_TRUE(lookups_.empty());
    }
  }
}

TEST_F(Invocation, SensitiveContentAcceptsExactlyCaptureOrRefuse) {
  // "omit" and "fail" are words of --unreadable-types and are refused here: each option has its
  // own set of values.
  const struct {
    std::string text;
    std::optional<SensitiveContent> value;  // nullopt: refused
  } cases[] = {{"capture", SensitiveContent::capture},
               {"refuse", SensitiveContent::refuse},
               {"", std::nullopt},
               {"Refuse", std::nullopt},
               {"REFUSE", std::nullopt},
               {"refuse ", std::nullopt},
               {" capture", std::nullopt},
               {"omit", std::nullopt},
               {"fail", std::nullopt},
               {"secret", std::nullopt},
               {"--output", std::nullopt},
               {std::string("refuse\0", 7), std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.text));
    std::vector<std::string> list = valid();
    list.insert(list.end() - 2, {"--sensitive-content", c.text});
    const auto arguments = make(list);
    ASSERT_EQ(arguments.has_value(), c.value.has_value());
    if (arguments) {
      EXPECT_EQ(arguments->sensitiveContent, *c.value);
    } else {
      EXPECT_TRUE(lookups_.empty());
    }
  }
}

// The first occurrence counts, a value that is an option name is still that
// option, and the option as the last element keeps the default.
TEST_F(Invocation, SensitiveContentFollowsTheLookupRules) {
  // In the last row --unreadable-types takes "--sensitive-content" as its value, which is neither
  // fail nor omit, so the invocation is refused although "refuse" after it would be a good value
  // for --sensitive-content.
  const struct {
    const char* name;
    std::vector<std::string> added;  // after a valid list
    std::optional<SensitiveContent> value;
  } cases[] = {
      {"first occurrence counts",
       {"--sensitive-content", "refuse", "--sensitive-content", "capture"},
       SensitiveContent::refuse},
      {"a later bad value is not looked at",
       {"--sensitive-content", "capture", "--sensitive-content", "bogus"},
       SensitiveContent::capture},
      {"a first bad value refuses", {"--sensitive-content", "bogus", "--sensitive-content", "refuse"}, std::nullopt},
      {"last element keeps the default", {"--sensitive-content"}, SensitiveContent::capture},
      {"later occurrence as last element is not reached",
       {"--sensitive-content", "refuse", "--sensitive-content"},
       SensitiveContent::refuse},
      {"the value of another option", {"--unreadable-types", "--sensitive-content", "refuse"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> list = valid();
    // Added at the very end, so that an option without a value really is the last element of the
    // list.
    list.insert(list.end(), c.added.begin(), c.added.end());
    const auto arguments = make(list);
    ASSERT_EQ(arguments.has_value(), c.value.has_value());
    if (arguments) {
      EXPECT_EQ(arguments->sensitiveContent, *c.value);
    }
  }

  // Not consumed: a clipboard named "--sensitive-content" also sets the option.
  const auto arguments =
      make({"helper", "--pasteboard-name", "--sensitive-content", "refuse", "--maximum-items", "1", "--maximum-types",
            "1", "--maximum-bytes", "1", "--output", directory_ / "snapshot.plist"});
  ASSERT_TRUE(arguments);
  // The third element plays two parts: it is the element after --pasteboard-name, and it is the
  // first --sensitive-content, followed by "refuse".
  EXPECT_EQ(arguments->pasteboardName, "--sensitive-content");
  EXPECT_EQ(arguments->sensitiveContent, SensitiveContent::refuse);
}

// The two optional options are looked up like the five: the first occurrence
// counts, values are not consumed, and one that is the last element (so has
// no value) is as if not given.
TEST_F(Invocation, OptionalOptionsFollowTheLookupRules) {
  std::vector<std::string> list = valid();
  // The second values, "bogus" and "-1", would each refuse the invocation if they were looked at,
  // so getting a record at all shows that the search stops at the first occurrence.
  list.insert(list.end(), {"--unreadable-types", "omit", "--unreadable-types", "bogus", "--maximum-seconds", "3",
                           "--maximum-seconds", "-1"});
  auto arguments = make(list);
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->unreadableTypes, UnreadableTypes::omit);
  EXPECT_EQ(arguments->maximumSeconds, 3);

  // A value element that is itself an option name is still found as that option.
  arguments = make({"helper", "--pasteboard-name", "--maximum-seconds", "7", "--maximum-items", "1", "--maximum-types",
                    "1", "--maximum-bytes", "1", "--output", directory_ / "snapshot.plist"});
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->pasteboardName, "--maximum-seconds");
  // "7" is the element after the first --maximum-seconds, even though that element also served as
  // the name.
  EXPECT_EQ(arguments->maximumSeconds, 7);

  // A missing value keeps the default, whereas an empty or bad value is refused. Each option is
  // tried on its own as the last element, and both defaults are checked every time.
  for (const char* option : {"--unreadable-types", "--maximum-seconds"}) {
    SCOPED_TRACE(option);
    list = valid();
    list.push_back(option);
    arguments = make(list);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->unreadableTypes, UnreadableTypes::fail);
    EXPECT_EQ(arguments->maximumSeconds, 60);
  }
}

TEST(Arguments, ValueAfterIsTheElementAfterTheFirstOccurrence) {
  // Nothing found and an empty value are different results: the first gives nullopt, the second an
  // empty string. The search starts at element 0, and when the first match is the last element it
  // gives nullopt. A joined form such as "--output=/a" is not split, so it does not match.
  const struct {
    const char* name;
    std::vector<std::string> list;
    std::string option;
    std::optional<std::string> value;
  } cases[] = {
      {"found", {"helper", "--output", "/x"}, "--output", "/x"},
      {"first occurrence wins", {"helper", "--output", "/a", "--output", "/b"}, "--output", "/a"},
      {"name as last element", {"helper", "--output"}, "--output", std::nullopt},
      {"later occurrence as last element is not reached", {"helper", "--output", "/a", "--output"}, "--output", "/a"},
      {"first occurrence as last element", {"helper", "x", "--output"}, "--output", std::nullopt},
      {"missing", {"helper", "--pasteboard-name", "p"}, "--output", std::nullopt},
      {"empty list", {}, "--output", std::nullopt},
      {"empty value", {"helper", "--pasteboard-name", ""}, "--pasteboard-name", ""},
      {"value that is an option name",
       {"helper", "--pasteboard-name", "--maximum-items", "5"},
       "--pasteboard-name",
       "--maximum-items"},
      {"value element also found as a name",
       {"helper", "--pasteboard-name", "--maximum-items", "5"},
       "--maximum-items",
       "5"},
      {"program path is searched too", {"--output", "/x"}, "--output", "/x"},
      {"only whole equal elements match",
       {"helper", "--output=/a", "--Output", "/b", "--output ", "/c", "-output", "/d", "--outputs", "/e"},
       "--output",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Arguments::valueAfter(c.list, c.option), c.value);
  }
}

TEST_F(Invocation, PasteboardNameFollowedByAnotherOptionName) {
  // "--maximum-items" occurs once and is used twice, as the pasteboard name and as the option that
  // gives 5. The zeros for types and bytes are accepted as limits.
  const auto arguments = make({"helper", "--pasteboard-name", "--maximum-items", "5", "--maximum-types", "0",
                               "--maximum-bytes", "0", "--output", directory_ / "snapshot.plist"});
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->pasteboardName, "--maximum-items");
  EXPECT_EQ(arguments->maximumItems, 5);
}

TEST_F(Invocation, OptionsInAnyOrderAmongStrayWords) {
  // Words that are no known option, even ones with dashes such as --verbose, are passed over
  // without an error. The name is a single blank and is accepted as given; only an empty name is
  // refused.
  const auto arguments =
      make({"helper", "stray", "--output", directory_ / "snapshot.plist", "--verbose", "--maximum-bytes", "9", "-x",
            "--maximum-types", "8", "--maximum-items", "7", "--pasteboard-name", " ", "tail"});
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->pasteboardName, " ");
  EXPECT_EQ(arguments->maximumItems, 7);
  EXPECT_EQ(arguments->maximumTypes, 8);
  EXPECT_EQ(arguments->maximumBytes, 9);
}

// Refusals decided by the options alone never look at the environment.
TEST_F(Invocation, RefusedOptionsLeaveTheEnvironmentUnread) {
  // Kept in a variable because the range below needs both of its iterators from the same vector;
  // two calls to valid() would give two.
  const std::vector<std::string> base = valid();
  // After the first list, which is only the program path, each list breaks a single rule, so that
  // rule must be what refuses it. The last one leaves out --maximum-bytes.
  const std::vector<std::vector<std::string>> lists{
      {base[0]},
      {base.begin(), base.end() - 1},  // --output as the last element
      {base[0], "--pasteboard-name", "", "--maximum-items", "1", "--maximum-types", "1", "--maximum-bytes", "1",
       "--output", directory_ / "snapshot.plist"},  // empty name
      {base[0], "--pasteboard-name", "p", "--maximum-items", "1", "--maximum-types", "1", "--maximum-bytes", "1",
       "--output", "snapshot.plist"},  // relative output
      {base[0], "--pasteboard-name", "p", "--maximum-items", "1", "--maximum-types", "1", "--maximum-bytes", "1",
       "--output", ""},  // empty output
      {base[0], "--pasteboard-name", "p", "--maximum-items", "1", "--maximum-types", "1", "--output",
       "/x/snapshot.plist"},
  };
  for (const auto& list : lists) {
    EXPECT_FALSE(make(list));
    // make clears the record at its start, so this speaks for the current list alone.
    EXPECT_TRUE(lookups_.empty());
  }
}

TEST_F(Invocation, MissingTmpdirIsRefused) {
  // Calls Arguments::make directly, because the fixture's own make always answers TMPDIR. The list
  // itself is valid, so the unanswered lookup is the only cause for refusal, and no default
  // directory takes its place.
  const auto refused = Arguments::make(valid(), [](const std::string&) { return std::optional<std::string>(); });
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace vesk
