// The reader against a scripted pasteboard: each case fixes the outcome and
// the exact sequence of requests. Every case is then replayed with the
// pasteboard changing after each request in turn, with the service lost at
// each request in turn, and with a provider that stops at the byte budget.

#include <gtest/gtest.h>

#include <limits>

#include "ClipboardSnapshotHelperMain.h"
#include "PlistOracle.h"
#include "ResponseBuilders.h"
#include "ScriptedPasteboard.h"

namespace vesk {
namespace {

using testing::bytesOf;
using testing::failureOf;
using testing::Item;
using testing::itemOf;
using testing::PasteboardScript;
using testing::ScriptedItem;
using testing::ScriptedPasteboardService;
using testing::scriptOf;
using testing::snapshotOf;

constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kStartCount = PasteboardScript{}.changeCount;

// Fields left out mean unlimited and failing on unreadable types, so {} is the plain read and {0,
// 0, 0} sets the three limits in the order items, types, bytes.
struct Limits {
  std::int64_t items = kUnlimited;
  std::int64_t types = kUnlimited;
  std::int64_t bytes = kUnlimited;
  UnreadableTypes unreadable = UnreadableTypes::fail;
};

constexpr Limits kOmitting{kUnlimited, kUnlimited, kUnlimited, UnreadableTypes::omit};

Arguments argumentsWith(const Limits& limits, std::string name = "Vesk.Test") {
  Arguments arguments;
  arguments.pasteboardName = std::move(name);
  arguments.maximumItems = limits.items;
  arguments.maximumTypes = limits.types;
  arguments.maximumBytes = limits.bytes;
  arguments.unreadableTypes = limits.unreadable;
  return arguments;
}

// Scripts what the item answers each time its types are asked: the first list goes to the counting
// pass, the second to the capture pass. An absent list (nullopt) differs from an empty one in the
// script but gives the same failure.
ScriptedItem withTypeLists(std::vector<std::optional<std::vector<std::string>>> lists, ScriptedItem item) {
  item.typeLists = std::move(lists);
  return item;
}

ScriptedItem withData(std::string type, platform::PasteboardData data, ScriptedItem item) {
  item.data[std::move(type)] = std::move(data);
  return item;
}

ClipboardSnapshotHelperResponse withTypeCount(ClipboardSnapshotHelperResponse response, std::int64_t typeCount) {
  response.snapshot->typeCount = typeCount;
  return response;
}

// The request list is as binding as the response. The replay tests also use its positions: on a
// successful read, 0 opens the pasteboard, 1 is the first change count and the last entry is the
// second, so a new case must list the requests in full.
struct ReaderCase {
  std::string name;
  Limits limits;
  PasteboardScript script;
  ClipboardSnapshotHelperResponse expected;
  std::vector<std::string> requests;
};

struct Outcome {
  ClipboardSnapshotHelperResponse response;
  std::vector<std::string> requests;
  std::vector<testing::PasteboardRequest> details;
};

Outcome read(const Limits& limits, const PasteboardScript& script) {
  ScriptedPasteboardService service(script);
  const Arguments arguments = argumentsWith(limits);
  // Braced initialisers are evaluated left to right, so readSnapshot has finished before
  // requestTexts is called. Reordering Outcome's fields, or building it through a function call,
  // would lose that guarantee.
  Outcome outcome{ClipboardSnapshotHelperMain::readSnapshot(arguments, service), service.requestTexts(), {}};
  outcome.details = service.requests();
  return outcome;
}

std::string describe(const ClipboardSnapshotHelperResponse& response) { return testing::oracleJson(response).dump(); }

// The read these lists spell out: open, change count, items, one types request per item to count,
// then for each item its types again and its data, and the change count once more. A failure ends
// the list where it is found, so no second change count follows.
std::vector<ReaderCase> readerCases() {
  const std::string open = "open Vesk.Test";
  std::vector<ReaderCase> cases;
  PasteboardScript absentItems = scriptOf({});
  absentItems.items = std::nullopt;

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
  // One item with two types takes 4 + 2 + 2 = 8 requests. The second type has data of length zero,
  // which is kept as an empty representation and is not the same as absent data.
  cases.push_back({"OneItemTwoTypes",
                   {},
                   scriptOf({itemOf({{"public.utf8-plain-text", "abc"}, {"public.empty", ""}})}),
                   snapshotOf({Item{{{"public.utf8-plain-text", bytesOf("abc")}, {"public.empty", {}}}}}, kStartCount),
                   {open, "changeCount", "items", "types 0", "types 0", "data 0 public.utf8-plain-text",
                    "data 0 public.empty", "changeCount"}});
  // 2 items, 2 + 1 = 3 types and 1 + 2 + 3 = 6 bytes: each total equals its limit, so the limits
  // are inclusive.
  cases.push_back(
      {"LimitsEqualToTheTotalsPass",
       {2, 3, 6},
       scriptOf({itemOf({{"x", "1"}, {"y", "22"}}), itemOf({{"z", "333"}})}),
       snapshotOf({Item{{{"x", bytesOf("1")}, {"y", bytesOf("22")}}}, Item{{{"z", bytesOf("333")}}}}, kStartCount),
       {open, "changeCount", "items", "types 0", "types 1", "types 0", "data 0 x", "data 0 y", "types 1", "data 1 z",
        "changeCount"}});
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
  // 2 + 1 types already exceed the limit of 2 at the second item, but the third is still counted
  // before the verdict. That third item has no types, yet the answer is type-limit, because empty
  // items are noticed only in the capture pass.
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
  // "a" takes 2 of the 4 bytes, and the 3 bytes of "b" exceed the 2 that are left. "c" would have
  // fitted, but nothing is asked after the crossing.
  cases.push_back({"ByteLimitStopsAtTheCrossingRepresentation",
                   {kUnlimited, kUnlimited, 4},
                   scriptOf({itemOf({{"a", "12"}, {"b", "345"}, {"c", "6"}}), itemOf({{"d", ""}})}),
                   failureOf("byte-limit"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0", "data 0 a", "data 0 b"}});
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
    // The provider itself says the data is too large. The reader has no limit in this case and
    // must still answer byte-limit, with no bytes of its own to count.
    item.data["b"] = platform::PasteboardData::overBudget();
    cases.push_back({"ProviderStoppingOverBudgetIsTheByteLimit",
                     {},
                     scriptOf({item}),
                     failureOf("byte-limit"),
                     {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b"}});
  }
  cases.push_back({"AbsentDataIsUnreadable",
                   {},
                   scriptOf({itemOf({{"a", "1"}, {"b", std::nullopt}, {"c", "3"}})}),
                   failureOf("unreadable-type"),
                   {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b"}});
  // The counting pass sees the empty item and goes on to item 2. The capture pass first reads "a"
  // and only then, on asking item 1 for its types again, ends with empty-item.
  cases.push_back({"ItemWithoutTypesIsEmpty",
                   {},
                   scriptOf({itemOf({{"a", "1"}}), itemOf({}), itemOf({{"c", "3"}})}),
                   failureOf("empty-item"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 2", "types 0", "data 0 a", "types 1"}});
  cases.push_back({"ItemWithAbsentTypeListIsEmpty",
                   {},
                   scriptOf({withTypeLists({std::nullopt}, itemOf({}))}),
                   failureOf("empty-item"),
                   {open, "changeCount", "items", "types 0", "types 0"}});
  // With two faults the one met first in item order decides; the next case swaps the items and the
  // answer changes with them.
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
  // The data of "a" is asked for twice and kept twice: the reader follows the list as given and
  // neither merges nor caches.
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
  // The list grows from one type to two between the passes. The limit of 1 is held against the
  // counted list, so both types are captured, and the type count stays 1 although two
  // representations are present.
  cases.push_back({"CapturePassListDecidesTheRepresentations",
                   {kUnlimited, 1, kUnlimited},
                   scriptOf({withTypeLists({{{"a"}}, {{"a", "b"}}}, itemOf({{"a", "1"}, {"b", "22"}}))}),
                   withTypeCount(snapshotOf({Item{{{"a", bytesOf("1")}, {"b", bytesOf("22")}}}}, kStartCount), 1),
                   {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b", "changeCount"}});
  cases.push_back({"CapturePassListEmptiedIsAnEmptyItem",
                   {},
                   scriptOf({withTypeLists({{{"a"}}, {{}}}, itemOf({{"a", "1"}}))}),
                   failureOf("empty-item"),
                   {open, "changeCount", "items", "types 0", "types 0"}});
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
  // "a" is refused and left out, but no answer for "b" ends the read even when omitting, so "c" is
  // not asked for.
  cases.push_back({"OmittingStillFailsOnAnUnansweredType",
                   kOmitting,
                   scriptOf({withData("b", platform::PasteboardData::unanswered(),
                                      itemOf({{"a", std::nullopt}, {"b", "2"}, {"c", "3"}}))}),
                   failureOf("unreadable-type"),
                   {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b"}});
  // Once its types are all left out, the item has nothing to show. That is unreadable-type and not
  // empty-item, because it did list types, and it is settled before the second item is captured.
  cases.push_back({"OmittingEveryTypeOfAnItemIsUnreadable",
                   kOmitting,
                   scriptOf({itemOf({{"a", std::nullopt}, {"b", std::nullopt}}), itemOf({})}),
                   failureOf("unreadable-type"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0", "data 0 a", "data 0 b"}});
  cases.push_back({"OmittingKeepsAnItemWithoutTypesEmpty",
                   kOmitting,
                   scriptOf({itemOf({}), itemOf({{"a", std::nullopt}})}),
                   failureOf("empty-item"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0"}});
  {
    ScriptedItem item = itemOf({{"a", std::nullopt}, {"b", "12"}, {"c", "3"}});
    // Data over the budget is not a refusal that omitting may skip: after "a" is left out, "b"
    // ends the read.
    item.data["b"] = platform::PasteboardData::overBudget();
    cases.push_back({"OmittingNeverPassesOverTheByteLimit",
                     {kUnlimited, kUnlimited, 1, UnreadableTypes::omit},
                     scriptOf({item}),
                     failureOf("byte-limit"),
                     {open, "changeCount", "items", "types 0", "types 0", "data 0 a", "data 0 b"}});
  }
  {
    // The explicit length of 5 is needed because the first byte is NUL, where a plain literal
    // would end. The bytes are not valid UTF-8, so a conversion to text on the way could damage
    // them.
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

TEST(ReadSnapshot, GivesTheOutcomeAfterExactlyTheseRequests) {
  for (const ReaderCase& c : readerCases()) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = read(c.limits, c.script);
    EXPECT_EQ(describe(outcome.response), describe(c.expected));
    EXPECT_EQ(outcome.response, c.expected);
    EXPECT_EQ(outcome.requests, c.requests);
    // The formula needs failing mode, because an omitted type costs a request but leaves no
    // representation. OmittingLeavesRefusedTypesOut holds 3 representations in 2 items, which
    // would give 11, yet makes 13 requests.
    if (c.expected.snapshot && c.limits.unreadable == UnreadableTypes::fail) {
      // 4 + 2 per item + 1 per captured type.
      std::size_t types = 0;
      for (const Item& item : c.expected.snapshot->items) types += item.representations.size();
      EXPECT_EQ(outcome.requests.size(), 4 + 2 * c.expected.snapshot->items.size() + types);
    }
  }
}

// With stopsAtBudget the provider does the refusing; without it the reader has to compare sizes
// itself. In ByteLimitStopsAtTheCrossingRepresentation "b" has 3 bytes for a budget of 2, and both
// ways must give byte-limit after the same requests.
TEST(ReadSnapshot, ProviderStoppingAtTheBudgetChangesNothing) {
  for (const ReaderCase& c : readerCases()) {
    SCOPED_TRACE(c.name);
    PasteboardScript script = c.script;
    script.stopsAtBudget = true;
    const Outcome outcome = read(c.limits, script);
    EXPECT_EQ(outcome.response, c.expected) << describe(outcome.response);
    EXPECT_EQ(outcome.requests, c.requests);
  }
}

// The count moving between the two readings spoils a read that otherwise
// completes; a failure met during the read is reported as itself.
TEST(ReadSnapshot, ChangeAfterAnyRequest) {
  for (const ReaderCase& c : readerCases()) {
    for (std::size_t k = 0; k < c.requests.size(); ++k) {
      SCOPED_TRACE(c.name + ": change after request " + std::to_string(k) + " (" + c.requests[k] + ")");
      PasteboardScript script = c.script;
      script.changeAfterRequest = k;
      const Outcome outcome = read(c.limits, script);
      // The change is noticed only at the second count, so the reader neither stops early nor
      // tries again.
      EXPECT_EQ(outcome.requests, c.requests);
      ClipboardSnapshotHelperResponse expected = c.expected;
      if (c.expected.snapshot) {
        // A change counts when it falls after the first reading (request 1) and before the last
        // request. With 8 requests, k = 1 to 6 spoil the read; k = 0 comes before the first
        // reading, and k = 7 after the second.
        const bool betweenReadings = k >= 1 && k + 1 < c.requests.size();
        if (betweenReadings) expected = failureOf("changed-during-read");
        if (k == 0) expected.snapshot->sourceChangeCount = kStartCount + 1;  // changed before the first reading
      }
      EXPECT_EQ(outcome.response, expected) << describe(outcome.response);
    }
  }
}

// A service lost at any request ends the read there: "unavailable", and no
// request after the one that failed.
TEST(ReadSnapshot, ServiceLostAtAnyRequest) {
  for (const ReaderCase& c : readerCases()) {
    for (std::size_t k = 0; k < c.requests.size(); ++k) {
      SCOPED_TRACE(c.name + ": lost at request " + std::to_string(k) + " (" + c.requests[k] + ")");
      PasteboardScript script = c.script;
      script.unavailableAtRequest = k;
      const Outcome outcome = read(c.limits, script);
      // Holds for the failing cases too: k only runs over requests the undisturbed read makes, and
      // losing the service at one of them comes before the answer that would have given the other
      // failure.
      EXPECT_EQ(outcome.response, failureOf("unavailable")) << describe(outcome.response);
      EXPECT_EQ(outcome.requests,
                std::vector<std::string>(c.requests.begin(), c.requests.begin() + static_cast<std::ptrdiff_t>(k + 1)));
    }
  }
}

TEST(ReadSnapshot, AsksForEachTypesDataUnderTheBudgetThatIsLeft) {
  const Outcome outcome = read({kUnlimited, kUnlimited, 10},
                               scriptOf({itemOf({{"a", "12"}, {"b", "345"}}), itemOf({{"c", ""}, {"d", "6"}})}));
  ASSERT_TRUE(outcome.response.snapshot);
  std::vector<std::int64_t> budgets;
  for (const auto& request : outcome.details) {
    if (request.text.rfind("data", 0) == 0) budgets.push_back(request.budget);
  }
  // The limit of 10 shrinks by each size read: 10 for "a", 10 - 2 = 8 for "b", 8 - 3 = 5 for "c",
  // and 5 again for "d" because "c" is empty. The total is 2 + 3 + 0 + 1 = 6.
  EXPECT_EQ(budgets, (std::vector<std::int64_t>{10, 8, 5, 5}));
  EXPECT_EQ(outcome.response.snapshot->byteCount, 6);
}

TEST(ReadSnapshot, OpensThePasteboardByItsNameUnchanged) {
  for (const std::string name : {" ", "--maximum-items", "Clipboard with spaces ", "größe\U0001F600"}) {
    ScriptedPasteboardService service(scriptOf({}));
    const Arguments arguments = argumentsWith({}, name);
    ClipboardSnapshotHelperMain::readSnapshot(arguments, service);
    ASSERT_FALSE(service.requestTexts().empty());
    EXPECT_EQ(service.requestTexts().front(), "open " + name);
  }
}

TEST(ReadSnapshot, ByteTotalMayReachTheLargestLimit) {
  const Outcome outcome = read({kUnlimited, kUnlimited, kUnlimited}, scriptOf({itemOf({{"a", "xyz"}})}));
  ASSERT_TRUE(outcome.response.snapshot);
  EXPECT_EQ(outcome.response.snapshot->byteCount, 3);
  // Request 5 is the first data request, after open, changeCount, items and two types requests.
  // Its budget must still be the full 2^63 - 1, as no byte has been read by then.
  EXPECT_EQ(outcome.details[5].budget, kUnlimited);
}

}  // namespace
}  // namespace vesk
