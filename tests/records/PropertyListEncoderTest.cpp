// What we write must read back in an independent reader (Python's plistlib)
// with exactly the values we put in.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "ClipboardSnapshotFailureCodes.h"
#include "ClipboardSnapshotHelperResponse.h"
#include "PlistOracle.h"
#include "PropertyListEncoder.h"
#include "ResponseBuilders.h"

namespace vesk {
namespace {

using testing::bytesOf;
using testing::failureOf;
using testing::Item;
using testing::loadWithPlistlib;
using testing::manyItems;
using testing::oracleJson;
using testing::snapshotOf;

Bytes encode(const ClipboardSnapshotHelperResponse& response) { return platform::PropertyListEncoder().encode(response); }

TEST(PropertyListEncoder, SuccessExampleLoadsInPlistlibWithTheSameValues) {
  ClipboardSnapshotWire snapshot;
  snapshot.sourceChangeCount = 7;
  snapshot.items = {{{{"public.utf8-plain-text", {0x61, 0x62, 0x63}}, {"public.empty", {}}}}};
  snapshot.typeCount = 2;
  snapshot.byteCount = 3;
  const ClipboardSnapshotHelperResponse response{snapshot, std::nullopt};
  const Bytes file = encode(response);
  ASSERT_GE(file.size(), 40u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "bplist00");
  EXPECT_EQ(loadWithPlistlib(file), oracleJson(response));
}

// The two example files, written out by hand rather than through oracleJson,
// so that the test also pins the key names and value kinds.
TEST(PropertyListEncoder, ExampleFilesHaveExactlyTheDocumentedStructure) {
  const auto success = snapshotOf({Item{{{"public.utf8-plain-text", bytesOf("abc")}, {"public.rtf", {}}}}}, 7);
  const nlohmann::json expectedSuccess = {
      {"snapshot",
       {{"sourceChangeCount", 7},
        {"items",
         {{{"representations",
            {{{"type", "public.utf8-plain-text"}, {"data", {{"$data", "616263"}}}},
             {{"type", "public.rtf"}, {"data", {{"$data", ""}}}}}}}}},
        {"typeCount", 2},
        {"byteCount", 3}}}};
  EXPECT_EQ(loadWithPlistlib(encode(success)), expectedSuccess);
  EXPECT_EQ(loadWithPlistlib(encode(failureOf("byte-limit"))), nlohmann::json({{"failure", "byte-limit"}}));
}

struct ValueCase {
  std::string name;
  ClipboardSnapshotHelperResponse response;
  friend void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<ValueCase> valueCases() {
  std::vector<ValueCase> cases;
  for (const std::string_view code : failure_codes::kAll) {
    std::string name = "Failure_" + std::string(code);
    std::replace(name.begin(), name.end(), '-', '_');
    cases.push_back({name, failureOf(code)});
  }

  cases.push_back({"NonAsciiTypes", snapshotOf({Item{{{"com.example.größe", bytesOf("x")},
                                                      {"public.類型", bytesOf("y")},
                                                      {"ключ", {}}}}})});
  cases.push_back({"NonBmpTypes", snapshotOf({Item{{{"emoji.\U0001F600", bytesOf("a")},
                                                    {"music.\U0001D11E", bytesOf("b")},
                                                    {"\U00010437", {}},
                                                    {"a\U0010FFFFb\U00010000", {}}}}})});
  // 15 and more UTF-16 units take the extended count form.
  {
    std::string umlauts;
    for (int i = 0; i < 20; ++i) umlauts += "ü";
    std::string emoji;
    for (int i = 0; i < 8; ++i) emoji += "\U0001F600";
    cases.push_back({"LongNonAsciiTypes", snapshotOf({Item{{{umlauts, {}}, {emoji, {}}}}})});
  }
  cases.push_back({"AsciiControlCharactersAndNul", snapshotOf({Item{{{std::string("a\0b\x7f\t", 5), {}}}}})});
  cases.push_back({"EmptyTypeString", snapshotOf({Item{{{"", bytesOf("z")}}}})});
  cases.push_back({"EmptyData", snapshotOf({Item{{{"public.empty", {}}}}})});
  cases.push_back({"EmptyItemList", snapshotOf({})});
  cases.push_back({"ItemWithoutRepresentations", snapshotOf({Item{}})});
  cases.push_back({"BothFieldsAbsent", {std::nullopt, std::nullopt}});
  cases.push_back({"BothFieldsPresent", {snapshotOf({Item{{{"t", bytesOf("d")}}}}).snapshot, "item-limit"}});

  Bytes everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<std::uint8_t>(b));
  cases.push_back({"DataHoldingEveryByteValue", snapshotOf({Item{{{"public.octets", everyByte}}}})});

  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t integers[] = {kMin, kMin + 1, -4294967296, -65536, -256, -1, 0, 1, 127, 128, 255, 256,
                                   65535, 65536, 2147483647, 2147483648, 4294967295, 4294967296, kMax - 1, kMax};
  for (std::size_t i = 0; i < std::size(integers); ++i) {
    ClipboardSnapshotWire snapshot;
    snapshot.sourceChangeCount = integers[i];
    snapshot.typeCount = integers[std::size(integers) - 1 - i];
    snapshot.byteCount = integers[(i + 7) % std::size(integers)];
    cases.push_back({"Integers_" + std::to_string(i), {snapshot, std::nullopt}});
  }

  for (const std::size_t n : {14u, 15u, 16u, 255u, 256u}) {
    auto items = manyItems(n, 1);
    items.front().representations = manyItems(1, n).front().representations;
    items.back().representations.front().data = Bytes(n, 0xA5);
    items.back().representations.front().type = std::string(n, 'q');
    cases.push_back({"Counts_" + std::to_string(n), snapshotOf(std::move(items))});
  }
  cases.push_back({"DataOf65536Bytes", snapshotOf({Item{{{"big", Bytes(65536, 0x5A)}}}})});

  // Over 65,536 objects and well over 64 KiB: three-byte references and offsets.
  cases.push_back({"ManyObjects", snapshotOf(manyItems(11000, 3))});

  cases.push_back({"RepeatedStrings", snapshotOf({Item{{{"data", bytesOf("1")}, {"data", bytesOf("2")}, {"type", {}}}},
                                                  Item{{{"snapshot", bytesOf("1")}, {"failure", {}}}}})});
  return cases;
}

class EncodedValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(EncodedValues, LoadInPlistlibWithIdenticalValues) {
  const ClipboardSnapshotHelperResponse& response = GetParam().response;
  EXPECT_EQ(loadWithPlistlib(encode(response)), oracleJson(response));
}

INSTANTIATE_TEST_SUITE_P(PropertyListEncoder, EncodedValues, ::testing::ValuesIn(valueCases()),
                         [](const auto& p) { return p.param.name; });

TEST(PropertyListEncoder, RootHasOnlyTheKeyOfThePresentField) {
  const auto success = loadWithPlistlib(encode(snapshotOf({})));
  ASSERT_EQ(success.size(), 1u);
  EXPECT_TRUE(success.contains("snapshot"));
  EXPECT_EQ(success["snapshot"],
            nlohmann::json({{"sourceChangeCount", 7}, {"items", nlohmann::json::array()}, {"typeCount", 0}, {"byteCount", 0}}));
  EXPECT_EQ(loadWithPlistlib(encode(failureOf("empty-item"))), nlohmann::json({{"failure", "empty-item"}}));
  EXPECT_EQ(loadWithPlistlib(encode({std::nullopt, std::nullopt})), nlohmann::json::object());
}

// Text that is not valid UTF-8 has no property-list string form; the error
// names the value so that a log (not ours: we print nothing) could point at it.
struct InvalidTextCase {
  std::string name;
  std::string text;
  friend void PrintTo(const InvalidTextCase& c, std::ostream* out) { *out << c.name; }
};

class InvalidUtf8 : public ::testing::TestWithParam<InvalidTextCase> {};

TEST_P(InvalidUtf8, RaisesEncodingErrorWithTheCodingPath) {
  const std::string& bad = GetParam().text;
  struct Place {
    ClipboardSnapshotHelperResponse response;
    std::string codingPath;
  };
  const Place places[] = {
      {snapshotOf({Item{{{bad, {}}}}}), "snapshot.items[0].representations[0].type"},
      {snapshotOf({Item{{{"ok", {}}}}, Item{{{"fine", {}}, {"good", {}}, {bad, bytesOf("x")}}}}),
       "snapshot.items[1].representations[2].type"},
      {failureOf(bad), "failure"},
  };
  for (const Place& place : places) {
    try {
      encode(place.response);
      ADD_FAILURE() << "no error for " << place.codingPath;
    } catch (const platform::EncodingError& error) {
      EXPECT_EQ(error.codingPath(), place.codingPath);
      EXPECT_NE(std::string(error.what()).find(place.codingPath), std::string::npos) << error.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    PropertyListEncoder, InvalidUtf8,
    ::testing::Values(InvalidTextCase{"LoneContinuationByte", "a\x80"}, InvalidTextCase{"TruncatedTwoByte", "ok\xC3"},
                      InvalidTextCase{"TruncatedFourByte", "\xF0\x9F\x98"}, InvalidTextCase{"OverlongSlash", "\xC0\xAF"},
                      InvalidTextCase{"OverlongThreeByte", "\xE0\x80\xAF"}, InvalidTextCase{"Surrogate", "\xED\xA0\x80"},
                      InvalidTextCase{"BeyondU10FFFF", "\xF4\x90\x80\x80"}, InvalidTextCase{"ByteFF", "\xFF"},
                      InvalidTextCase{"Latin1", "gr\xF6\xDF" "e"}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace vesk
