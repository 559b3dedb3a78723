// The reader against a scripted pasteboard: each case fixes the outcome and
// the exact sequence of requests. FaultSweepTest.cpp replays every case under
// each fault the script can inject.

#include <gtest/gtest.h>

#include "ReaderCases.h"
#include "ResponseBuilders.h"

namespace vesk::testing {
namespace {

// The cases here leave the script's change count at its default, so each expected snapshot carries
// this value and follows the default if it moves.
constexpr std::int64_t kStartCount = PasteboardScript{}.changeCount;
// With no limit in the way, a case that uses these settings can fail only through what its items
// list or answer.
constexpr ReadSettings kOmitting{kUnlimited, kUnlimited, kUnlimited, UnreadableTypes::omit};

// Replaces what the item lists but not its data, so the two may disagree. The first list answers
// the counting pass and the second the capture pass; a single list answers both, since the last
// one repeats.
ScriptedItem withTypeLists(std::vector<std::optional<std::vector<std::string>>> lists, ScriptedItem item) {
  item.typeLists = std::move(lists);
  return item;
}

// itemOf can express only bytes or absence, so over-budget and unanswered data are set here. The
// item's type lists stay as they are: a type not already listed would get an answer that no list
// mentions.
ScriptedItem withData(std::string type, platform::PasteboardData data, ScriptedItem item) {
  item.data[std::move(type)] = std::move(data);
  return item;
}

// For reads whose counting pass saw a different number of types than were captured. The response
// must hold a snapshot, since the optional is dereferenced unchecked.
ClipboardSnapshotHelperResponse withTypeCount(ClipboardSnapshotHelperResponse response, std::int64_t typeCount) {
  response.snapshot->typeCount = typeCount;
  return response;
}

}  // namespace

// Each case gives name, settings, script, response and requests, in that order. A complete read
// opens, reads the count, asks for the items, asks for each item's types once to count them, then
// goes item by item through types and data, and reads the count again. A failed read's list ends
// at the request that settled the failure. The fault sweep takes request 0 as the opening and
// request 1 as the first count, so a new case must keep that start.
std::vector<ReaderCase> readerCases() {
  const std::string open = "open Vesk.Test";
  std::vector<ReaderCase> cases;
  PasteboardScript absentItems = scriptOf({});
  absentItems.items = std::nullopt;

  // Limits are inclusive, so totals of zero pass limits of zero. Without items there is no types
  // request between the item list and the second count.
  cases.push_back({"EmptyPasteboardWithZeroLimits",
                   {0, 0, 0},
                   scriptOf({}),
                   snapshotOf({}, kStartCount),
                   {open, "changeCount", "items", "changeCount"}});
  cases.push_back({"AbsentItemListIsEmpty",
                   {0, 0, 0},
                   absentItems,
                   snapshotOf({}, kStartCount),
                   {open, "changeCount", "items", "changeCount"}});
  // Empty data is still a representation, with no bytes, unlike absent data, which would fail this
  // read.
  cases.push_back({"OneItemTwoTypes",
                   {},
                   scriptOf({itemOf({{"public.utf8-plain-text", "abc"}, {"public.empty", ""}})}),
                   snapshotOf({Item{{{"public.utf8-plain-text", bytesOf("abc")}, {"public.empty", {}}}}}, kStartCount),
                   {open, "changeCount", "items", "types 0", "types 0", "data 0 public.utf8-plain-text",
                    "data 0 public.empty", "changeCount"}});
  // The totals are 2 items, 2 + 1 = 3 types and 1 + 2 + 3 = 6 bytes, each exactly at its limit.
  // Lowering any one of the limits by one would turn the case into a failure.
  cases.push_back(
      {"LimitsEqualToTheTotalsPass",
       {2, 3, 6},
       scriptOf({itemOf({{"x", "1"}, {"y", "22"}}), itemOf({{"z", "333"}})}),
       snapshotOf({Item{{{"x", bytesOf("1")}, {"y", bytesOf("22")}}}, Item{{{"z", bytesOf("333")}}}}, kStartCount),
       {open, "changeCount", "items", "types 0", "types 1", "types 0", "data 0 x", "data 0 y", "types 1", "data 1 z",
        "changeCount"}});
  // Two items against a limit of one: the number of items is checked before the first types
  // request.
  cases.push_back({"OneItemOverTheItemLimit",
                   {1, kUnlimited, kUnlimited},
                   scriptOf({itemOf({{"x", "1"}}), itemOf({{"y", "2"}})}),
                   failureOf("item-limit"),
                   {open, "changeCount", "items"}});
  cases.push_back({"ItemLimitZeroRefusesAnyItem",
                   {0, kUnlimited, kUnlimited},
                   scriptOf({itemOf({{"x", ""}})}),
                   failureOf("item-limit"),
                   {open, "changeCount", "items"}});
  // The first two items already bring the total to 2 + 1 = 3, over the limit of 2, yet "types 2"
  // is still asked. The total is judged after the counting pass, not during it.
  cases.push_back({"OneTypeOverTheTypeLimitAfterCountingEveryItem",
                   {kUnlimited, 2, kUnlimited},
                   scriptOf({itemOf({{"a", "1"}, {"b", "2"}}), itemOf({{"c", "3"}}), itemOf({})}),
                   failureOf("type-limit"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 2"}});
  cases.push_back({"TypeLimitZeroRefusesAnyType",
                   {kUnlimited, 0, kUnlimited},
                   scriptOf({itemOf({{"a", ""}})}),
                   failureOf("type-limit"),
                   {open, "changeCount", "items", "types 0"}});
  // "12" leaves 4 - 2 = 2 bytes, and "345" needs 3, so the read ends at b. Neither c nor the
  // second item's capture list is asked for, although both would cost little or nothing.
  cases.push_back({"ByteLimitStopsAtTheCrossingRepresentation",
                   {kUnlimited, kUnlimited, 4},
                   scriptOf({itemOf({{"a", "12"}, {"b", "345"}, {"c", "6"}}), itemOf({{"d", ""}})}),
                   failureOf("byte-limit"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0", "data 0 a", "data 0 b"}});
  // Both types are asked for under a budget of 0, and empty data fits it.
  cases.push_back({"ByteLimitZeroAcceptsOnlyEmptyData",
                   {kUnlimited, kUnlimited, 0},
                   scriptOf({itemOf({{"a", ""}, {"b", ""}})}),
                   snapshotOf({Item{{{"a", {}}, {"b", {}}}}}, kStartCount),
                   {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b", "changeCount"}});
  cases.push_back({"ByteLimitZeroRefusesOneByte",
                   {kUnlimited, kUnlimited, 0},
                   scriptOf({itemOf({{"a", ""}, {"b", "x"}, {"c", ""}})}),
                   failureOf("byte-limit"),
                   {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b"}});
  {
    ScriptedItem item = itemOf({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    // The item still lists b, but its answer now says over budget instead of giving bytes. The
    // reader has to take that as the byte limit even though no limit is set and there is no length
    // to compare.
    item.data["b"] = platform::PasteboardData::overBudget();
    cases.push_back({"ProviderStoppingOverBudgetIsTheByteLimit",
                     {},
                     scriptOf({item}),
                     failureOf("byte-limit"),
                     {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b"}});
  }
  // The default setting is to fail, so the first absent answer ends the read and c is never asked
  // for.
  cases.push_back({"AbsentDataIsUnreadable",
                   {},
                   scriptOf({itemOf({{"a", "1"}, {"b", std::nullopt}, {"c", "3"}})}),
                   failureOf("unreadable-type"),
                   {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b"}});
  // The counting pass lets the empty list through and goes on to "types 2". The failure comes when
  // the capture pass reaches the second item, after the first item's data has been read.
  cases.push_back({"ItemWithoutTypesIsEmpty",
                   {},
                   scriptOf({itemOf({{"a", "1"}}), itemOf({}), itemOf({{"c", "3"}})}),
                   failureOf("empty-item"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 2", "types 0", "data 0 a", "types 1"}});
  // A list that is absent counts as one without types, in both passes.
  cases.push_back({"ItemWithAbsentTypeListIsEmpty",
                   {},
                   scriptOf({withTypeLists({std::nullopt}, itemOf({}))}),
                   failureOf("empty-item"),
                   {open, "changeCount", "items", "types 0", "types 0"}});
  // Failures are met in item order during the capture pass: the first item's data is refused
  // before the second item's empty list is looked at. The next case swaps the items and gets the
  // other failure.
  cases.push_back({"UnreadableBeforeEmptyWins",
                   {},
                   scriptOf({itemOf({{"a", std::nullopt}}), itemOf({})}),
                   failureOf("unreadable-type"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0", "data 0 a"}});
  cases.push_back({"EmptyBeforeUnreadableWins",
                   {},
                   scriptOf({itemOf({}), itemOf({{"a", std::nullopt}})}),
                   failureOf("empty-item"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0"}});
  // Listed types are not merged: a is asked for twice and gives two representations, so the order
  // and number of the list survive.
  cases.push_back(
      {"RepeatedTypeGivesTwoRepresentations",
       {},
       scriptOf({itemOf({{"a", "1"}, {"b", "2"}, {"a", "1"}})}),
       snapshotOf({Item{{{"a", bytesOf("1")}, {"b", bytesOf("2")}, {"a", bytesOf("1")}}}}, kStartCount),
       {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b", "data 0 a", "changeCount"}});
  cases.push_back({"EqualItemsStayTwoItems",
                   {},
                   scriptOf({itemOf({{"a", "1"}}), itemOf({{"a", "1"}})}),
                   snapshotOf({Item{{{"a", bytesOf("1")}}}, Item{{{"a", bytesOf("1")}}}}, kStartCount),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0", "data 0 a", "types 1", "data 1 a",
                    "changeCount"}});
  // The counting pass sees one type, which fits the limit of 1. The capture pass sees two and
  // captures both without checking the limit again, while the type count stays at 1.
  cases.push_back({"CapturePassListDecidesTheRepresentations",
                   {kUnlimited, 1, kUnlimited},
                   scriptOf({withTypeLists({{{"a"}}, {{"a", "b"}}}, itemOf({{"a", "1"}, {"b", "22"}}))}),
                   withTypeCount(snapshotOf({Item{{{"a", bytesOf("1")}, {"b", bytesOf("22")}}}}, kStartCount), 1),
                   {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b", "changeCount"}});
  // An item that had a type when counted but has none when captured fails the read; it is not
  // dropped from the snapshot.
  cases.push_back({"CapturePassListEmptiedIsAnEmptyItem",
                   {},
                   scriptOf({withTypeLists({{{"a"}}, {{}}}, itemOf({{"a", "1"}}))}),
                   failureOf("empty-item"),
                   {open, "changeCount", "items", "types 0", "types 0"}});
  // Three types are counted against a limit of 2, so the read fails before it could learn that the
  // capture pass would list only one.
  cases.push_back({"CountingPassListDecidesTheTypeLimit",
                   {kUnlimited, 2, kUnlimited},
                   scriptOf({withTypeLists({{{"a", "b", "c"}}, {{"a"}}}, itemOf({{"a", "1"}}))}),
                   failureOf("type-limit"),
                   {open, "changeCount", "items", "types 0"}});
  cases.push_back(
      {"UnansweredDataIsUnreadable",
       {},
       scriptOf({withData("b", platform::PasteboardData::unanswered(), itemOf({{"a", "1"}, {"b", "2"}, {"c", "3"}}))}),
       failureOf("unreadable-type"),
       {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b"}});
  // Omitting: a refused type is left out and the capture goes on; the type
  // count still says how many were listed.
  cases.push_back(
      {"OmittingLeavesRefusedTypesOut",
       {kUnlimited, 5, 2, UnreadableTypes::omit},
       scriptOf({itemOf({{"a", "1"}, {"b", std::nullopt}, {"c", "3"}}), itemOf({{"d", std::nullopt}, {"e", ""}})}),
       withTypeCount(snapshotOf({Item{{{"a", bytesOf("1")}, {"c", bytesOf("3")}}}, Item{{{"e", {}}}}}, kStartCount), 5),
       {open, "changeCount", "items", "types 0", "types 1", "types 0", "data 0 a", "data 0 b", "data 0 c", "types 1",
        "data 1 d", "data 1 e", "changeCount"}});
  // Leaving out applies to a that is absent, not to b that went unanswered: the read stops there
  // and c is not asked for.
  cases.push_back({"OmittingStillFailsOnAnUnansweredType",
                   kOmitting,
                   scriptOf({withData("b", platform::PasteboardData::unanswered(),
                                      itemOf({{"a", std::nullopt}, {"b", "2"}, {"c", "3"}}))}),
                   failureOf("unreadable-type"),
                   {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b"}});
  // Both types are refused, which would leave the item without representations, so the read fails
  // instead. That happens before the second item's empty list is reached, hence "unreadable-type"
  // and not "empty-item".
  cases.push_back({"OmittingEveryTypeOfAnItemIsUnreadable",
                   kOmitting,
                   scriptOf({itemOf({{"a", std::nullopt}, {"b", std::nullopt}}), itemOf({})}),
                   failureOf("unreadable-type"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0", "data 0 a", "data 0 b"}});
  // An item that listed nothing is told apart from one whose types were all refused, even when
  // omitting.
  cases.push_back({"OmittingKeepsAnItemWithoutTypesEmpty",
                   kOmitting,
                   scriptOf({itemOf({}), itemOf({{"a", std::nullopt}})}),
                   failureOf("empty-item"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0"}});
  {
    ScriptedItem item = itemOf({{"a", std::nullopt}, {"b", "12"}, {"c", "3"}});
    item.data["b"] = platform::PasteboardData::overBudget();
    // The refused a costs nothing of the 1 byte allowed. The over-budget b then ends the read
    // rather than being left out, although c would have fitted.
    cases.push_back({"OmittingNeverPassesOverTheByteLimit",
                     {kUnlimited, kUnlimited, 1, UnreadableTypes::omit},
                     scriptOf({item}),
                     failureOf("byte-limit"),
                     {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b"}});
  }
  {
    // The length is given because the leading NUL would otherwise end the string at once. The
    // bytes are not valid UTF-8 either: 0xFF never occurs in it, and 0xC3 must not be followed by
    // "(".
    const std::string binary("\x00\xFF\xC3(\x80", 5);
    cases.push_back({"TypesAndBytesAreKeptUnchanged",
                     {},
                     scriptOf({itemOf({{"public.größe", binary}, {"emoji.\U0001F600", ""}})}),
                     snapshotOf({Item{{{"public.größe", bytesOf(binary)}, {"emoji.\U0001F600", {}}}}}, kStartCount),
                     {open, "changeCount", "items", "types 0", "types 0", "data 0 public.größe",
                      "data 0 emoji.\U0001F600", "changeCount"}});
  }
  return cases;
}

namespace {

ReadOutcome read(const ReadSettings& settings, const PasteboardScript& script) { return readWith(settings, script); }

// A case is checked three ways: as text for a readable message, as a whole response, and as the
// exact request sequence.
TEST(ReadSnapshot, GivesTheOutcomeAfterExactlyTheseRequests) {
  for (const ReaderCase& c : readerCases()) {
    SCOPED_TRACE(c.name);
    const ReadOutcome outcome = read(c.settings, c.script);
    EXPECT_EQ(describe(outcome.response), describe(c.expected));
    EXPECT_EQ(outcome.response, c.expected);
    EXPECT_EQ(outcome.requests, c.requests);
    // When omitting, refused types are asked for but not captured, so the sum below would fall
    // short: OmittingLeavesRefusedTypesOut makes 13 requests, while its 2 items and 3
    // representations give 11.
    if (c.expected.snapshot && c.settings.unreadable == UnreadableTypes::fail) {
      // 4 + 2 per item + 1 per captured type.
      std::size_t types = 0;
      for (const Item& item : c.expected.snapshot->items) types += item.representations.size();
      // The 4 are the opening, the item list and the two count readings; the 2 per item are its
      // types requests in the two passes. RepeatedTypeGivesTwoRepresentations gives 4 + 2 + 3 = 9.
      EXPECT_EQ(outcome.requests.size(), 4 + 2 * c.expected.snapshot->items.size() + types);
    }
  }
}

TEST(ReadSnapshot, AsksForEachTypesDataUnderTheBudgetThatIsLeft) {
  const ReadOutcome outcome = read({kUnlimited, kUnlimited, 10},
                                   scriptOf({itemOf({{"a", "12"}, {"b", "345"}}), itemOf({{"c", ""}, {"d", "6"}})}));
  ASSERT_TRUE(outcome.response.snapshot);
  std::vector<std::int64_t> budgets;
  for (const auto& request : outcome.details) {
    // Other requests carry a budget of -1, which would spoil the comparison below.
    if (request.text.rfind("data", 0) == 0) budgets.push_back(request.budget);
  }
  // The budget runs on across items: 10 - 2 = 8, 8 - 3 = 5, the empty c leaves 5, and d is asked
  // for under those 5.
  EXPECT_EQ(budgets, (std::vector<std::int64_t>{10, 8, 5, 5}));
  EXPECT_EQ(outcome.response.snapshot->byteCount, 6);
}

// The names reach the reader through its arguments structure, not a command line, so one that
// looks like an option or ends in a space must arrive as it is.
TEST(ReadSnapshot, OpensThePasteboardByItsNameUnchanged) {
  for (const std::string name : {" ", "--maximum-items", "Clipboard with spaces ", "größe\U0001F600"}) {
    const ReadOutcome outcome = readWith({}, scriptOf({}), name);
    ASSERT_FALSE(outcome.requests.empty());
    EXPECT_EQ(outcome.requests.front(), "open " + name);
  }
}

TEST(ReadSnapshot, ByteTotalMayReachTheLargestLimit) {
  const ReadOutcome outcome = read({kUnlimited, kUnlimited, kUnlimited}, scriptOf({itemOf({{"a", "xyz"}})}));
  ASSERT_TRUE(outcome.response.snapshot);
  EXPECT_EQ(outcome.response.snapshot->byteCount, 3);
  // Index 5 is the first data request, after the opening, the count, the items and two types
  // requests. Nothing has been read by then, so the whole limit is left.
  EXPECT_EQ(outcome.details[5].budget, kUnlimited);
}

}  // namespace
}  // namespace vesk::testing
