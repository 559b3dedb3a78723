// Content a password manager marked secret, against a scripted pasteboard:
// with --sensitive-content refuse the reader asks for the mark alone and,
// when it says "secret", for nothing else. Each case fixes the outcome and
// the exact requests; FaultSweepTest.cpp replays every case under each fault
// the script can inject.

#include <gtest/gtest.h>

#include "ClipboardSnapshotHelperMain.h"
#include "PlistOracle.h"
#include "ReaderCases.h"
#include "ResponseBuilders.h"
#include "TemporaryDirectory.h"

namespace vesk::testing {
namespace {

// No script here sets a change count, so captured snapshots carry the script's default.
constexpr std::int64_t kStartCount = PasteboardScript{}.changeCount;
// The type whose data is the mark. It must be the name the reader looks for, or the cases would
// pass through as unmarked content.
const std::string kHint = "x-kde-passwordManagerHint";
// Distinctive enough to be searched for in the written file without matching anything else there
// by chance.
const std::string kPassword = "hunter2-Pa55word";

// The fields of ReadSettings with the sensitive option first and refusing by default, so that {}
// in this table means "refuse, without limits" where in ReadSnapshotTest.cpp it means "capture".
struct Settings {
  SensitiveContent sensitive = SensitiveContent::refuse;
  std::int64_t items = kUnlimited;
  std::int64_t types = kUnlimited;
  std::int64_t bytes = kUnlimited;
  UnreadableTypes unreadable = UnreadableTypes::fail;
};

constexpr Settings kCapturing{SensitiveContent::capture};

// A ReaderCase with this file's Settings; sensitiveCases turns one into the other.
struct SensitiveCase {
  std::string name;
  Settings settings;
  PasteboardScript script;
  ClipboardSnapshotHelperResponse expected;
  std::vector<std::string> requests;
};

ReadSettings readSettingsOf(const Settings& settings) {
  // The two structures order their fields differently and are filled by position. Three neighbours
  // are plain integers, so a swap among them would compile without complaint.
  return {settings.items, settings.types, settings.bytes, settings.unreadable, settings.sensitive};
}

ReadOutcome read(const Settings& settings, const PasteboardScript& script) {
  return readWith(readSettingsOf(settings), script);
}

// A password entry as KeePassXC copies it: the text, then the mark.
ScriptedItem passwordItem(std::optional<std::string> mark) {
  // A mark of nullopt is listed but refused, while "" is a mark that was given and has no bytes.
  return itemOf({{"text/plain", kPassword}, {kHint, mark}});
}

ScriptedItem withData(const std::string& type, platform::PasteboardData data, ScriptedItem item) {
  // Replaces only the answer; the item lists the type as before.
  item.data[type] = std::move(data);
  return item;
}

ClipboardSnapshotHelperResponse withTypeCount(ClipboardSnapshotHelperResponse response, std::int64_t typeCount) {
  // The response must already hold a snapshot.
  response.snapshot->typeCount = typeCount;
  return response;
}

// When refusing, the reader collects the capture pass's lists of all items first, then asks for
// the marks they contain, and only then for data, without asking for the lists again. The mark
// check is an extra step: a mark that does not say "secret" is asked for once more when its item
// is captured. The expected sequences below follow from this.
std::vector<SensitiveCase> tableOfCases() {
  const std::string open = "open Vesk.Test";
  const std::string askHint0 = "data 0 " + kHint;
  const std::string askHint1 = "data 1 " + kHint;
  const Item capturedPassword{{{"text/plain", bytesOf(kPassword)}, {kHint, bytesOf("secret")}}};
  std::vector<SensitiveCase> cases;

  // "types 0" appears twice, once for counting and once for the capture pass. The text is never
  // requested, and no second count is read after the failure.
  cases.push_back({"SecretMarkIsTheOnlyRequest",
                   {},
                   scriptOf({passwordItem("secret")}),
                   failureOf("sensitive"),
                   {open, "changeCount", "items", "types 0", "types 0", askHint0}});
  // The first item lists no mark, so nothing is asked of it beyond its types, and its harmless
  // data is not read either.
  cases.push_back({"MarkInTheSecondItemIsAskedAfterEveryList",
                   {},
                   scriptOf({itemOf({{"a", "1"}}), passwordItem("secret")}),
                   failureOf("sensitive"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0", "types 1", askHint1}});
  // A mark that says something else does not end the search; the next item's mark is still asked
  // for, before any text is.
  cases.push_back({"PublicMarkInTheFirstItemThenSecretInTheSecond",
                   {},
                   scriptOf({passwordItem("public"), passwordItem("secret")}),
                   failureOf("sensitive"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0", "types 1", askHint0, askHint1}});
  // The mark is asked for twice, first to check it and then as ordinary data. That makes 9
  // requests where capturing would make 4 + 2 + 2 = 8.
  cases.push_back(
      {"OtherMarkIsCapturedAsUsual",
       {},
       scriptOf({passwordItem("public")}),
       snapshotOf({Item{{{"text/plain", bytesOf(kPassword)}, {kHint, bytesOf("public")}}}}, kStartCount),
       {open, "changeCount", "items", "types 0", "types 0", askHint0, "data 0 text/plain", askHint0, "changeCount"}});
  // Only the six bytes mark a secret: case, padding and length matter.
  for (const auto& [name, mark] :
       std::vector<std::pair<std::string, std::string>>{{"Capitalized", "Secret"},
                                                        {"TrailingNewline", "secret\n"},
                                                        {"Prefix", "secre"},
                                                        {"Empty", ""},
                                                        {"WithNul", std::string("secret\0", 7)}}) {
    // The newline and NUL variants are seven bytes long, one more than the mark's budget of 6.
    // This script answers them in full, while the fault sweep replays them with a provider that
    // stops at the budget, and the outcome has to be the same. The NUL variant needs its explicit
    // length, or it would shrink to "secret" itself.
    cases.push_back(
        {"MarkThatIsNotExactlySecret" + name,
         {},
         scriptOf({passwordItem(mark)}),
         snapshotOf({Item{{{"text/plain", bytesOf(kPassword)}, {kHint, bytesOf(mark)}}}}, kStartCount),
         {open, "changeCount", "items", "types 0", "types 0", askHint0, "data 0 text/plain", askHint0, "changeCount"}});
  }
  // A refused mark marks nothing: the capture goes on, and the refusal is
  // then what the capture makes of any refused type.
  cases.push_back({"RefusedMarkFailsAsAnyRefusedType",
                   {},
                   scriptOf({passwordItem(std::nullopt)}),
                   failureOf("unreadable-type"),
                   {open, "changeCount", "items", "types 0", "types 0", askHint0, "data 0 text/plain", askHint0}});
  // The mark is refused both times it is asked for. The snapshot then holds one representation,
  // while the type count still says 2 were listed.
  cases.push_back(
      {"RefusedMarkIsOmittedWhenOmitting",
       {SensitiveContent::refuse, kUnlimited, kUnlimited, kUnlimited, UnreadableTypes::omit},
       scriptOf({passwordItem(std::nullopt)}),
       withTypeCount(snapshotOf({Item{{{"text/plain", bytesOf(kPassword)}}}}, kStartCount), 2),
       {open, "changeCount", "items", "types 0", "types 0", askHint0, "data 0 text/plain", askHint0, "changeCount"}});
  // An owner that does not say is asked nothing more, as in the capture pass.
  cases.push_back({"UnansweredMarkIsUnreadable",
                   {SensitiveContent::refuse, kUnlimited, kUnlimited, kUnlimited, UnreadableTypes::omit},
                   scriptOf({withData(kHint, platform::PasteboardData::unanswered(), passwordItem("secret"))}),
                   failureOf("unreadable-type"),
                   {open, "changeCount", "items", "types 0", "types 0", askHint0}});
  // A mark longer than "secret" is no mark, even from a provider that stops
  // at the budget.
  cases.push_back({"MarkOverTheBudgetIsNoMark",
                   {},
                   scriptOf({withData(kHint, platform::PasteboardData::overBudget(), passwordItem("secret"))}),
                   failureOf("byte-limit"),
                   {open, "changeCount", "items", "types 0", "types 0", askHint0, "data 0 text/plain", askHint0}});
  // The mark stands first and third in the list. Its first answer settles the read, so neither the
  // text nor the second listing leads to a request.
  cases.push_back({"MarkListedTwiceIsAskedOnce",
                   {},
                   scriptOf({itemOf({{kHint, "secret"}, {"text/plain", kPassword}, {kHint, "secret"}})}),
                   failureOf("sensitive"),
                   {open, "changeCount", "items", "types 0", "types 0", askHint0}});
  // The limits of the counting pass come first; the capture pass's own
  // failures come after the mark.
  cases.push_back({"ItemLimitComesFirst",
                   {SensitiveContent::refuse, 1},
                   scriptOf({passwordItem("secret"), itemOf({{"a", "1"}})}),
                   failureOf("item-limit"),
                   {open, "changeCount", "items"}});
  // Two types against a limit of 1 fail in the counting pass, before the list that would be
  // searched for a mark has been requested.
  cases.push_back({"TypeLimitComesFirst",
                   {SensitiveContent::refuse, kUnlimited, 1},
                   scriptOf({passwordItem("secret")}),
                   failureOf("type-limit"),
                   {open, "changeCount", "items", "types 0"}});
  // Not a single byte may be captured here, yet the mark is still read: its budget does not come
  // out of the byte limit, so the failure is "sensitive" and not "byte-limit".
  cases.push_back({"ByteLimitComesAfter",
                   {SensitiveContent::refuse, kUnlimited, kUnlimited, 0},
                   scriptOf({passwordItem("secret")}),
                   failureOf("sensitive"),
                   {open, "changeCount", "items", "types 0", "types 0", askHint0}});
  // Collecting the lists does not judge them. The empty first item would fail only when captured,
  // and the second item's mark ends the read before that.
  cases.push_back({"EmptyItemComesAfter",
                   {},
                   scriptOf({itemOf({}), passwordItem("secret")}),
                   failureOf("sensitive"),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0", "types 1", askHint1}});
  // The capture pass's list is the one looked at.
  cases.push_back(
      {"MarkInTheCapturePassListOnly",
       {},
       scriptOf({[] {
         ScriptedItem item = passwordItem("secret");
         // The counting pass sees the text alone; the mark turns up in the second list, as if the
         // owner had added it in between.
         item.typeLists = {std::vector<std::string>{"text/plain"}, std::vector<std::string>{"text/plain", kHint}};
         return item;
       }()}),
       failureOf("sensitive"),
       {open, "changeCount", "items", "types 0", "types 0", askHint0}});
  cases.push_back(
      {"MarkInTheCountingPassListOnly",
       {},
       scriptOf({[] {
         ScriptedItem item = passwordItem("secret");
         // The reverse: the mark is counted but gone from the second list, so it is not asked for
         // and the text is captured. The type count of 2 still comes from the first list.
         item.typeLists = {std::vector<std::string>{"text/plain", kHint}, std::vector<std::string>{"text/plain"}};
         return item;
       }()}),
       withTypeCount(snapshotOf({Item{{{"text/plain", bytesOf(kPassword)}}}}, kStartCount), 2),
       {open, "changeCount", "items", "types 0", "types 0", "data 0 text/plain", "changeCount"}});
  // Refusing costs no extra request when no item lists a mark. There are 10 either way, 4 + 2 * 2
  // + 2, but both lists now come before the first data.
  cases.push_back({"UnmarkedContentIsReadWithEveryListFirst",
                   {},
                   scriptOf({itemOf({{"a", "1"}}), itemOf({{"b", "2"}})}),
                   snapshotOf({Item{{{"a", bytesOf("1")}}}, Item{{{"b", bytesOf("2")}}}}, kStartCount),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0", "types 1", "data 0 a", "data 1 b",
                    "changeCount"}});
  // Capturing (the default) reads the mark as any other type, in today's order.
  cases.push_back({"CapturingReadsSecretContentAsUsual",
                   kCapturing,
                   scriptOf({itemOf({{"a", "1"}}), passwordItem("secret")}),
                   snapshotOf({Item{{{"a", bytesOf("1")}}}, capturedPassword}, kStartCount),
                   {open, "changeCount", "items", "types 0", "types 1", "types 0", "data 0 a", "types 1",
                    "data 1 text/plain", askHint1, "changeCount"}});
  return cases;
}

}  // namespace

// Gives the table to the fault sweep in the shape it shares with readerCases, hence outside the
// unnamed namespace.
std::vector<ReaderCase> sensitiveCases() {
  std::vector<ReaderCase> cases;
  // The reference is not const so that the members can be moved out; the table is a temporary that
  // lives until the loop ends.
  for (SensitiveCase& tested : tableOfCases()) {
    cases.push_back({std::move(tested.name), readSettingsOf(tested.settings), std::move(tested.script),
                     std::move(tested.expected), std::move(tested.requests)});
  }
  return cases;
}

namespace {

// Compares the texts first for a readable message, then the responses themselves, then the
// requests.
TEST(SensitiveContent, GivesTheOutcomeAfterExactlyTheseRequests) {
  for (const SensitiveCase& c : tableOfCases()) {
    SCOPED_TRACE(c.name);
    const ReadOutcome outcome = read(c.settings, c.script);
    EXPECT_EQ(describe(outcome.response), describe(c.expected));
    EXPECT_EQ(outcome.response, c.expected);
    EXPECT_EQ(outcome.requests, c.requests);
  }
}

// The mark is asked for under a budget that lets "secret" through and no more,
// whatever the byte limit.
TEST(SensitiveContent, MarkIsAskedForUnderTheBudgetOfSecret) {
  // The limits lie below, inside and far above the six bytes of "secret", so a budget derived from
  // the byte limit would show up in at least one run.
  for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{3}, kUnlimited}) {
    SCOPED_TRACE(limit);
    const ReadOutcome outcome =
        read({SensitiveContent::refuse, kUnlimited, kUnlimited, limit}, scriptOf({passwordItem("secret")}));
    // Opening, count, items, two types requests and the mark make 6. Fixing that number ensures
    // that the last request is the mark's.
    ASSERT_EQ(outcome.details.size(), 6u);
    EXPECT_EQ(outcome.details.back().budget, 6);
  }
}

// Through the whole run: the option reaches the reader, the file holds the
// failure and nothing of the password.
TEST(SensitiveContent, RunWithRefuseWritesTheFailureAndNoPassword) {
  // The run without the option expects the same file as "capture", which pins the default of the
  // command line.
  for (const auto& [option, written] :
       std::vector<std::pair<std::vector<std::string>, ClipboardSnapshotHelperResponse>>{
           {{"--sensitive-content", "refuse"}, failureOf("sensitive")},
           {{"--sensitive-content", "capture"},
            snapshotOf({Item{{{"text/plain", bytesOf(kPassword)}, {kHint, bytesOf("secret")}}}}, kStartCount)},
           {{}, snapshotOf({Item{{{"text/plain", bytesOf(kPassword)}, {kHint, bytesOf("secret")}}}}, kStartCount)}}) {
    // The option's value names the run; the empty option has no second element to read.
    SCOPED_TRACE(option.empty() ? "no option" : option[1]);
    TemporaryDirectory directory;
    // The limits leave room for the whole item: two types, and 16 + 6 = 22 bytes of the 100.
    // Whatever differs between the runs therefore comes from the option.
    std::vector<std::string> arguments{"helper",
                                       "--pasteboard-name",
                                       "Vesk.Test",
                                       "--maximum-items",
                                       "1",
                                       "--maximum-types",
                                       "2",
                                       "--maximum-bytes",
                                       "100",
                                       "--output",
                                       directory / "snapshot.plist"};
    arguments.insert(arguments.end(), option.begin(), option.end());
    const int status = ClipboardSnapshotHelperMain::run(
        arguments,
        [&](const std::string& name) { return name == "TMPDIR" ? std::optional(directory.path()) : std::nullopt; },
        [](platform::Deadline) {
          return std::make_unique<ScriptedPasteboardService>(scriptOf({passwordItem("secret")}));
        });
    // A refusal is a result written to the file, not a failed run, so the status is 0 in all three
    // runs. The checks below need that file, hence the assertion.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(loadWithPlistlib(directory / "snapshot.plist"), oracleJson(written));
    const std::string file = readFile(directory / "snapshot.plist");
    // The password must be missing exactly when a failure is expected. The capturing runs have to
    // find it, which shows that the search can see the text in this file format and that its
    // absence after a refusal means something.
    EXPECT_EQ(file.find(kPassword) == std::string::npos, written.failure.has_value());
  }
}

}  // namespace
}  // namespace vesk::testing
