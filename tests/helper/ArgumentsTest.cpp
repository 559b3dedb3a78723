// The invocation rules that need no process around them: the limit grammar,
// the option lookup, and when the environment is consulted. The checks on the
// output location run on real directories in the executable's tests.

#include <gtest/gtest.h>

#include "Arguments.h"
#include "TemporaryDirectory.h"

namespace vesk {
namespace {

// Test names stay on one line and in ASCII.
std::string printable(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out + "\"";
}

struct LimitCase {
  std::string text;
  std::optional<std::int64_t> value;  // nullopt: refused
  friend void PrintTo(const LimitCase& c, std::ostream* out) { *out << printable(c.text); }
};

const std::vector<LimitCase>& limitCases() {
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
      {"\xEF\xBC\x95", std::nullopt},        // fullwidth five
      {"1\xEF\xBC\x90", std::nullopt},       // one, fullwidth zero
      {"\xD9\xA5", std::nullopt},            // Arabic-Indic five
      {std::string("5\0", 2), std::nullopt},  // an embedded NUL cannot reach us through argv, but the rule holds
  };
  return cases;
}

class LimitGrammar : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitGrammar, AcceptsExactlyASignedDecimalThatFitsAndIsNotNegative) {
  EXPECT_EQ(Arguments::parseLimit(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Arguments, LimitGrammar, ::testing::ValuesIn(limitCases()));

// A complete, valid invocation on a real private directory; tests change one
// element at a time.
class Invocation : public ::testing::Test {
 protected:
  std::vector<std::string> valid() const {
    return {"/usr/libexec/VeskClipboardSnapshotHelper", "--pasteboard-name", "Vesk.Test", "--maximum-items", "1",
            "--maximum-types", "2", "--maximum-bytes", "3", "--output", directory_ / "snapshot.plist"};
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
  EXPECT_EQ(lookups_, std::vector<std::string>{"TMPDIR"});
}

// Each limit option follows the same grammar.
class LimitOption : public Invocation, public ::testing::WithParamInterface<std::tuple<int, LimitCase>> {};

TEST_P(LimitOption, FollowsTheGrammar) {
  const auto& [which, limit] = GetParam();
  static const char* const kOptions[] = {"--maximum-items", "--maximum-types", "--maximum-bytes"};
  std::vector<std::string> list = valid();
  const auto option = std::find(list.begin(), list.end(), kOptions[which]);
  ASSERT_NE(option, list.end());
  *(option + 1) = limit.text;
  const auto arguments = make(list);
  ASSERT_EQ(arguments.has_value(), limit.value.has_value());
  if (!arguments) {
    EXPECT_TRUE(lookups_.empty()) << "the environment is read only once all five options were accepted";
    return;
  }
  const std::int64_t values[] = {arguments->maximumItems, arguments->maximumTypes, arguments->maximumBytes};
  EXPECT_EQ(values[which], *limit.value);
}

INSTANTIATE_TEST_SUITE_P(Arguments, LimitOption,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::ValuesIn(limitCases())));

struct LookupCase {
  std::string name;
  std::vector<std::string> list;
  std::string option;
  std::optional<std::string> value;
  friend void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }
};

class ValueAfter : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ValueAfter, IsTheElementAfterTheFirstOccurrence) {
  EXPECT_EQ(Arguments::valueAfter(GetParam().list, GetParam().option), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ValueAfter,
    ::testing::Values(
        LookupCase{"Found", {"helper", "--output", "/x"}, "--output", "/x"},
        LookupCase{"FirstOccurrenceWins", {"helper", "--output", "/a", "--output", "/b"}, "--output", "/a"},
        LookupCase{"NameAsLastElement", {"helper", "--output"}, "--output", std::nullopt},
        LookupCase{"LaterOccurrenceAsLastElementIsNotReached", {"helper", "--output", "/a", "--output"}, "--output", "/a"},
        LookupCase{"FirstOccurrenceAsLastElementEvenAfterAValue", {"helper", "x", "--output"}, "--output", std::nullopt},
        LookupCase{"Missing", {"helper", "--pasteboard-name", "p"}, "--output", std::nullopt},
        LookupCase{"EmptyList", {}, "--output", std::nullopt},
        LookupCase{"EmptyValue", {"helper", "--pasteboard-name", ""}, "--pasteboard-name", ""},
        LookupCase{"ValueThatIsAnOptionName", {"helper", "--pasteboard-name", "--maximum-items", "5"}, "--pasteboard-name",
                   "--maximum-items"},
        LookupCase{"ValueElementAlsoFoundAsName", {"helper", "--pasteboard-name", "--maximum-items", "5"}, "--maximum-items",
                   "5"},
        LookupCase{"ProgramPathIsSearchedToo", {"--output", "/x"}, "--output", "/x"},
        LookupCase{"OnlyWholeEqualElementsMatch",
                   {"helper", "--output=/a", "--Output", "/b", "--output ", "/c", "-output", "/d", "--outputs", "/e"},
                   "--output", std::nullopt}),
    [](const auto& p) { return p.param.name; });

TEST_F(Invocation, PasteboardNameFollowedByAnotherOptionName) {
  const auto arguments = make({"helper", "--pasteboard-name", "--maximum-items", "5", "--maximum-types", "0",
                               "--maximum-bytes", "0", "--output", directory_ / "snapshot.plist"});
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->pasteboardName, "--maximum-items");
  EXPECT_EQ(arguments->maximumItems, 5);
}

TEST_F(Invocation, OptionsInAnyOrderAmongStrayWords) {
  const auto arguments = make({"helper", "stray", "--output", directory_ / "snapshot.plist", "--verbose", "--maximum-bytes",
                               "9", "-x", "--maximum-types", "8", "--maximum-items", "7", "--pasteboard-name", " ", "tail"});
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->pasteboardName, " ");
  EXPECT_EQ(arguments->maximumItems, 7);
  EXPECT_EQ(arguments->maximumTypes, 8);
  EXPECT_EQ(arguments->maximumBytes, 9);
}

// Refusals decided by the options alone never look at the environment.
TEST_F(Invocation, RefusedOptionsLeaveTheEnvironmentUnread) {
  const std::vector<std::string> base = valid();
  const std::vector<std::vector<std::string>> lists{
      {base[0]},
      {base.begin(), base.end() - 1},                                           // --output as the last element
      {base[0], "--pasteboard-name", "", "--maximum-items", "1", "--maximum-types", "1", "--maximum-bytes", "1",
       "--output", directory_ / "snapshot.plist"},                               // empty name
      {base[0], "--pasteboard-name", "p", "--maximum-items", "1", "--maximum-types", "1", "--maximum-bytes", "1",
       "--output", "snapshot.plist"},                                            // relative output
      {base[0], "--pasteboard-name", "p", "--maximum-items", "1", "--maximum-types", "1", "--maximum-bytes", "1",
       "--output", ""},                                                          // empty output
      {base[0], "--pasteboard-name", "p", "--maximum-items", "1", "--maximum-types", "1", "--output", "/x/snapshot.plist"},
  };
  for (const auto& list : lists) {
    EXPECT_FALSE(make(list));
    EXPECT_TRUE(lookups_.empty());
  }
}

TEST_F(Invocation, MissingTmpdirIsRefused) {
  const auto refused = Arguments::make(valid(), [](const std::string&) { return std::optional<std::string>(); });
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace vesk
