// How the records read themselves back: which reads are required or
// optional, which kinds they accept, the first error in reading order, and
// what is left alone. Each row is a file (as JSON, written with our test
// builder) and the outcome: the decoded response in the oracle's JSON form,
// or the error's kind and coding path.

#include <gtest/gtest.h>

#include "ClipboardSnapshotFile.h"
#include "ClipboardSnapshotHelperResponse.h"
#include "CodingKeys.h"
#include "DecodingTestSupport.h"

namespace vesk {
namespace {

using testing::decodeOutcome;
using testing::errorOutcome;
using testing::fileFromJson;
using testing::responseOutcome;

// One row of the table. The name becomes part of the test's name, so it must be unique and use
// only letters, digits and underscores. The file is JSON text, kept as text so that a row can
// leave out a key or give it the wrong kind.
struct Case {
  const char* name;
  std::string file;
  nlohmann::json outcome;
};

// A valid snapshot with one item and one representation, and its pieces, so
// that rows can change one thing at a time.
const std::string kRep = R"({"type": "public.utf8-plain-text", "data": {"$data": "616263"}})";
// Splices both arguments in as raw JSON, with sourceChangeCount fixed at 7. A given counts text
// replaces both counts, so passing only "typeCount": 0 leaves byteCount out. It must not be empty,
// because the comma before it is written regardless and the result would not parse.
std::string snapshotWith(const std::string& items, const std::string& counts = R"("typeCount": 1, "byteCount": 3)") {
  return R"({"sourceChangeCount": 7, "items": )" + items + ", " + counts + "}";
}
// Needs kRep above it: globals in one source file are initialized from top to bottom, so moving
// this line higher would read a string not yet built.
const std::string kSnapshot = snapshotWith(R"([{"representations": [)" + kRep + "]}]");
// Written out separately, not parsed from kSnapshot, so a change to kRep or to the defaults of
// snapshotWith must be repeated here or the rows that pair the two fail. Key order does not matter
// in this JSON type.
const nlohmann::json kSnapshotForm = nlohmann::json::parse(
    R"({"sourceChangeCount": 7, "items": [{"representations": [{"type": "public.utf8-plain-text",
        "data": {"$data": "616263"}}]}], "typeCount": 1, "byteCount": 3})");

nlohmann::json ok(const nlohmann::json& form) { return responseOutcome(form); }
// Parses text into the form. Without this overload, a literal such as ok("{}") would convert to a
// JSON string holding two characters instead of an empty object.
nlohmann::json ok(const char* form) { return responseOutcome(nlohmann::json::parse(form)); }

// The error rows pin down the reading order: sourceChangeCount, items, typeCount, byteCount in a
// snapshot, and type before data in a representation. Several files hold two errors to show which
// one wins. In MissingItemsReportedBeforeAStringTypeCount, typeCount is also wrong, but items is
// read first, so the outcome is keyNotFound at snapshot.items. Reordering the reads in a record
// changes these outcomes even if the values still decode.
std::vector<Case> cases() {
  // For a required key, absence gives keyNotFound, null gives valueNotFound and another kind gives
  // typeMismatch; a real of 2.0 is not taken as an integer. For the optional snapshot and failure,
  // absence and null both mean no value, but a wrong kind is still an error and discards the valid
  // part beside it. In paths, keys are joined by dots and array positions stand in brackets from
  // 0; an error at the top level has an empty path.
  return {
      {"FailureOnly", R"({"failure": "byte-limit"})", ok(R"({"failure": "byte-limit"})")},
      {"SnapshotOnly", R"({"snapshot": )" + kSnapshot + "}", ok({{"snapshot", kSnapshotForm}})},
      {"EmptyRootHasNeither", "{}", ok("{}")},
      {"SnapshotAndFailureBoth", R"({"snapshot": )" + kSnapshot + R"(, "failure": "empty-item"})",
       ok({{"snapshot", kSnapshotForm}, {"failure", "empty-item"}})},
      {"NullSnapshotAndNullFailureAreAbsent", R"({"snapshot": null, "failure": null})", ok("{}")},
      {"UnknownKeysAtEveryLevelAreIgnored",
       R"({"x": 1.5, "snapshot": {"sourceChangeCount": 7, "items": [{"representations": [{"type": "public.utf8-plain-text",
           "note": true, "data": {"$data": "616263"}}], "more": [1, 2]}], "typeCount": 1, "byteCount": 3,
           "extra": {"deep": [[[]]]}}, "failureDetail": 3})",
       ok({{"snapshot", kSnapshotForm}})},
      {"CapitalSnapshotIsAnotherKey", R"({"Snapshot": )" + kSnapshot + "}", ok("{}")},
      {"CapitalTypeCountIsAnotherKey",
       R"({"snapshot": )" + snapshotWith("[]", R"("TypeCount": 0, "byteCount": 0)") + "}",
       errorOutcome("keyNotFound", "snapshot.typeCount")},
      {"KeyWithTrailingBlankIsAnotherKey", R"({"failure ": "x"})", ok("{}")},
      {"MissingByteCountFailsTheWholeDecode",
       R"({"snapshot": )" + snapshotWith("[]", R"("typeCount": 0)") + R"(, "failure": "x"})",
       errorOutcome("keyNotFound", "snapshot.byteCount")},
      {"MissingItemsReportedBeforeAStringTypeCount",
       R"({"snapshot": {"sourceChangeCount": 1, "typeCount": "two", "byteCount": 0}})",
       errorOutcome("keyNotFound", "snapshot.items")},
      {"IntegerTypeReportedBeforeMissingData",
       R"({"snapshot": )" + snapshotWith(R"([{"representations": [{"type": 5}]}])") + "}",
       errorOutcome("typeMismatch", "snapshot.items[0].representations[0].type")},
      {"IntegerFailureNextToValidSnapshot", R"({"snapshot": )" + kSnapshot + R"(, "failure": 404})",
       errorOutcome("typeMismatch", "failure")},
      {"StringItem", R"({"snapshot": )" + snapshotWith(R"(["item"])") + "}",
       errorOutcome("typeMismatch", "snapshot.items[0]")},
      {"SecondRepresentationMissingType",
       R"({"snapshot": )" + snapshotWith(R"([{"representations": [)" + kRep + R"(, {"data": {"$data": ""}}]}])") + "}",
       errorOutcome("keyNotFound", "snapshot.items[0].representations[1].type")},
      {"EarlierItemErrorWinsOverLaterKeys",
       R"({"snapshot": {"sourceChangeCount": 1, "items": [{"representations": {}}]}})",
       errorOutcome("typeMismatch", "snapshot.items[0].representations")},
      {"NullRequiredInteger", R"({"snapshot": )" + snapshotWith("[]", R"("typeCount": null, "byteCount": 0)") + "}",
       errorOutcome("valueNotFound", "snapshot.typeCount")},
      {"NullRequiredArray", R"({"snapshot": )" + snapshotWith("null") + "}",
       errorOutcome("valueNotFound", "snapshot.items")},
      {"NullItem", R"({"snapshot": )" + snapshotWith("[null]") + "}",
       errorOutcome("valueNotFound", "snapshot.items[0]")},
      {"SnapshotIsAString", R"({"snapshot": "none"})", errorOutcome("typeMismatch", "snapshot")},
      {"SnapshotIsAnEmptyDictionary", R"({"snapshot": {}})", errorOutcome("keyNotFound", "snapshot.sourceChangeCount")},
      {"ItemsIsADictionary", R"({"snapshot": )" + snapshotWith("{}") + "}",
       errorOutcome("typeMismatch", "snapshot.items")},
      {"DataIsAString",
       R"({"snapshot": )" + snapshotWith(R"([{"representations": [{"type": "t", "data": "abc"}]}])") + "}",
       errorOutcome("typeMismatch", "snapshot.items[0].representations[0].data")},
      {"TypeIsData",
       R"({"snapshot": )" +
           snapshotWith(R"([{"representations": [{"type": {"$data": "74"}, "data": {"$data": ""}}]}])") + "}",
       errorOutcome("typeMismatch", "snapshot.items[0].representations[0].type")},
      {"CountIsABoolean", R"({"snapshot": )" + snapshotWith("[]", R"("typeCount": true, "byteCount": 0)") + "}",
       errorOutcome("typeMismatch", "snapshot.typeCount")},
      {"CountIsAReal", R"({"snapshot": )" + snapshotWith("[]", R"("typeCount": 0, "byteCount": 2.0)") + "}",
       errorOutcome("typeMismatch", "snapshot.byteCount")},
      {"TopLevelArray", "[]", errorOutcome("typeMismatch", "")},
      {"TopLevelNull", "null", errorOutcome("valueNotFound", "")},
      {"EmptyItemsRepresentationsDataAndType",
       R"({"snapshot": )" +
           snapshotWith(R"([{"representations": []}, {"representations": [{"type": "", "data": {"$data": ""}}]}])",
                        R"("typeCount": 0, "byteCount": 0)") +
           "}",
       ok(R"({"snapshot": {"sourceChangeCount": 7, "items": [{"representations": []},
             {"representations": [{"type": "", "data": {"$data": ""}}]}], "typeCount": 0, "byteCount": 0}})")},
      {"CountsThatDisagreeOrAreNegativeComeBackUnchanged",
       R"({"snapshot": )" + snapshotWith("[]", R"("typeCount": -3, "byteCount": 99)") + "}",
       ok(R"({"snapshot": {"sourceChangeCount": 7, "items": [], "typeCount": -3, "byteCount": 99}})")},
      {"FailureIsNotCheckedAgainstTheCodes", R"({"failure": ""})", ok(R"({"failure": ""})")},
  };
}

// Rows print as their names in test output.
void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

class RecordDecoding : public ::testing::TestWithParam<Case> {};

// decodeOutcome turns a decoded response and a decoding error alike into JSON, so a single
// comparison covers both, and a row that should fail but decodes shows the response in the failure
// message.
TEST_P(RecordDecoding, Outcome) { EXPECT_EQ(decodeOutcome(fileFromJson(GetParam().file)), GetParam().outcome); }

// The last argument names each test after its row, as in Table/RecordDecoding.Outcome/FailureOnly.
// Without it the tests would be numbered, and adding a row in the middle would rename those after
// it.
INSTANTIATE_TEST_SUITE_P(Table, RecordDecoding, ::testing::ValuesIn(cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// Checks the exception directly, as the table compares only kind and path. Only sourceChangeCount
// is present, so items is the first read to fail and typeCount and byteCount are not reached.
TEST(RecordDecodingError, MessageNamesKindPathAndReason) {
  try {
    (void)decodeClipboardSnapshot(fileFromJson(R"({"snapshot": {"sourceChangeCount": 1}})"));
    // Reached only if nothing was thrown. FAIL records the failure and returns from the test; it
    // throws nothing that the handler below could catch.
    FAIL() << "decoded";
  } catch (const platform::DecodingError& error) {
    EXPECT_EQ(error.kind(), platform::DecodingError::Kind::keyNotFound);
    EXPECT_EQ(error.codingPath(), "snapshot.items");
    // The text is the kind, "at", the path, a colon and the reason. EXPECT_STREQ compares
    // characters, where EXPECT_EQ on two C strings would compare pointers.
    EXPECT_STREQ(error.what(), "keyNotFound at snapshot.items: no value for the key \"items\"");
  }
}

// Keys convert from strings only by exact, whole, case-sensitive match, and
// never from integers.
template <typename Keys>
void expectStrictConversions() {
  // Takes the names from the key table itself, so a key added there is checked without a change
  // here.
  for (const std::string_view name : CodingKeyTable<Keys>::names) {
    const auto key = codingKey<Keys>(name);
    ASSERT_TRUE(key.has_value()) << name;
    EXPECT_EQ(stringValue(*key), name);
    EXPECT_FALSE(intValue(*key).has_value());
    EXPECT_FALSE(codingKey<Keys>(std::string(name) + " ").has_value()) << name;
    // Drops the last character, as in "item" for "items". This needs names that are not empty, and
    // it would fail if one key of a record were another key less its last letter.
    EXPECT_FALSE(codingKey<Keys>(name.substr(0, name.size() - 1)).has_value()) << name;
    std::string capital(name);
    // The cast is needed because std::toupper is undefined for negative values other than EOF,
    // which a signed char can hold. The check below also relies on names that start with a
    // lowercase letter, since otherwise the changed name would equal the original.
    capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
    EXPECT_FALSE(codingKey<Keys>(capital).has_value()) << name;
  }
  // A snapshot has four values, so 0 to 3 or 1 to 4 would be its keys' numbers if they were
  // counted by position. None of them may convert.
  for (const int i : {-1, 0, 1, 2, 3, 4}) EXPECT_FALSE(codingKey<Keys>(i).has_value()) << i;
}

TEST(CodingKeyConversions, OnlyExactStringsAndNoIntegersForEveryRecord) {
  expectStrictConversions<ClipboardSnapshotHelperResponse::CodingKeys>();
  expectStrictConversions<ClipboardSnapshotWire::CodingKeys>();
  expectStrictConversions<ClipboardSnapshotWire::Item::CodingKeys>();
  expectStrictConversions<ClipboardSnapshotWire::Item::Representation::CodingKeys>();
  // A key string of another record is no key of this one.
  EXPECT_FALSE(codingKey<ClipboardSnapshotHelperResponse::CodingKeys>("items").has_value());
  // The reverse direction: a key of the outer response means nothing inside the snapshot.
  EXPECT_FALSE(codingKey<ClipboardSnapshotWire::CodingKeys>("snapshot").has_value());
}

}  // namespace
}  // namespace vesk
