// What we write must read back in an independent reader (Python's plistlib)
// with exactly the values we put in.

#include <gtest/gtest.h>

#include <limits>

#include "ClipboardSnapshotFailureCodes.h"
#include "ClipboardSnapshotHelperResponse.h"
#include "plist/PropertyListEncoder.h"
#include "PlistOracle.h"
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

// Uses a new encoder for each call, so no state carries over from one file to the next. An
// EncodingError passes through to the caller, which the test for invalid text depends on.
Bytes encode(const ClipboardSnapshotHelperResponse& response) {
  return platform::PropertyListEncoder().encode(response);
}

TEST(PropertyListEncoder, SuccessExampleLoadsInPlistlibWithTheSameValues) {
  ClipboardSnapshotWire snapshot;
  snapshot.sourceChangeCount = 7;
  // The counts below are set by hand to fit this list: two representations, with 3 and 0 bytes of
  // data.
  snapshot.items = {{{{"public.utf8-plain-text", {0x61, 0x62, 0x63}}, {"public.empty", {}}}}};
  snapshot.typeCount = 2;
  snapshot.byteCount = 3;
  const ClipboardSnapshotHelperResponse response{snapshot, std::nullopt};
  const Bytes file = encode(response);
  // The 8-byte header and the 32-byte trailer make 40 bytes the least a file can have. It is an
  // ASSERT because the next line reads the first 8 bytes without a check of its own.
  ASSERT_GE(file.size(), 40u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "bplist00");
  EXPECT_EQ(loadWithPlistlib(file), oracleJson(response));
}

// The two example files, written out by hand rather than through oracleJson,
// so that the test also pins the key names and value kinds.
TEST(PropertyListEncoder, ExampleFilesHaveExactlyTheDocumentedStructure) {
  // The 7 is the change count. The other two numbers in the expected JSON follow from the items: 2
  // types, and 3 + 0 bytes.
  const auto success = snapshotOf({Item{{{"public.utf8-plain-text", bytesOf("abc")}, {"public.rtf", {}}}}}, 7);
  // JSON has no byte type, so data appears as an object with the key "$data" and hexadecimal text:
  // "abc" becomes 616263, and empty data an empty string.
  const nlohmann::json expectedSuccess = {{"snapshot",
                                           {{"sourceChangeCount", 7},
                                            {"items",
                                             {{{"representations",
                                                {{{"type", "public.utf8-plain-text"}, {"data", {{"$data", "616263"}}}},
                                                 {{"type", "public.rtf"}, {"data", {{"$data", ""}}}}}}}}},
                                            {"typeCount", 2},
                                            {"byteCount", 3}}}};
  const auto loaded = testing::loadAllWithPlistlib({encode(success), encode(failureOf("byte-limit"))});
  EXPECT_EQ(loaded.at(0), expectedSuccess);
  EXPECT_EQ(loaded.at(1), nlohmann::json({{"failure", "byte-limit"}}));
}

// The name only labels a failure in the trace; the response is both the encoder's input and the
// source of the expected JSON.
struct ValueCase {
  std::string name;
  ClipboardSnapshotHelperResponse response;
};

// Collects inputs near the points where the encoding changes form: string kind, count form,
// integer width, and the sizes of offsets and references.
std::vector<ValueCase> valueCases() {
  using Response = ClipboardSnapshotHelperResponse;
  std::vector<ValueCase> cases;
  for (const std::string_view code : failure_codes::kAll)
    cases.push_back({"failure " + std::string(code), failureOf(code)});

  cases.push_back(
      {"non-ASCII types",
       snapshotOf({Item{{{"com.example.größe", bytesOf("x")}, {"public.類型", bytesOf("y")}, {"ключ", {}}}}})});
  // These characters need surrogate pairs in UTF-16, for instance D83D DE00 for U+1F600. The last
  // type holds U+10FFFF and U+10000, the two ends of the range that needs pairs.
  cases.push_back({"non-BMP types", snapshotOf({Item{{{"emoji.\U0001F600", bytesOf("a")},
                                                      {"music.\U0001D11E", bytesOf("b")},
                                                      {"\U00010437", {}},
                                                      {"a\U0010FFFFb\U00010000", {}}}}})});
  {
    // 15 and more UTF-16 units take the extended count form.
    std::string umlauts;
    // 20 characters of one UTF-16 unit each give a count of 20.
    for (int i = 0; i < 20; ++i) umlauts += "ü";
    std::string emoji;
    // 8 characters of two units each give a count of 16. A writer that counted characters would
    // stay at 8 and miss the extended form.
    for (int i = 0; i < 8; ++i) emoji += "\U0001F600";
    cases.push_back({"long non-ASCII types", snapshotOf({Item{{{umlauts, {}}, {emoji, {}}}}})});
  }
  // The explicit length of 5 keeps the NUL and what follows it; without it the string would end
  // after "a".
  cases.push_back({"ASCII control characters and NUL", snapshotOf({Item{{{std::string("a\0b\x7f\t", 5), {}}}}})});
  cases.push_back({"empty type string", snapshotOf({Item{{{"", bytesOf("z")}}}})});
  cases.push_back({"empty data", snapshotOf({Item{{{"public.empty", {}}}}})});
  cases.push_back({"empty item list", snapshotOf({})});
  cases.push_back({"item without representations", snapshotOf({Item{}})});
  // The record does not force exactly one field to be set, so the encoder has to write what it is
  // given: no key here, two keys in the next case.
  cases.push_back({"both fields absent", Response{std::nullopt, std::nullopt}});
  cases.push_back({"both fields present", Response{snapshotOf({Item{{{"t", bytesOf("d")}}}}).snapshot, "item-limit"}});
  {
    Bytes everyByte;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never reach the end.
    for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<std::uint8_t>(b));
    cases.push_back({"data holding every byte value", snapshotOf({Item{{{"public.octets", everyByte}}}})});
  }

  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Values sit on both sides of the width limits, such as 255 and 256 or 65535 and 65536, and of
  // the sign limits 127 and 2147483647.
  const std::int64_t integers[] = {kMin,       kMin + 1,   -4294967296, -65536,     -256,     -1,    0,
                                   1,          127,        128,         255,        256,      65535, 65536,
                                   2147483647, 2147483648, 4294967295,  4294967296, kMax - 1, kMax};
  constexpr std::size_t kCount = std::size(integers);
  // Each field runs through the whole list in a different order, so each value visits all three
  // fields and a mix-up of fields would show. For i = 0 the fields get kMin, kMax and integers[7]
  // = 1.
  for (std::size_t i = 0; i < kCount; ++i) {
    ClipboardSnapshotWire snapshot;
    snapshot.sourceChangeCount = integers[i];
    snapshot.typeCount = integers[kCount - 1 - i];
    snapshot.byteCount = integers[(i + 7) % kCount];
    cases.push_back({"integers " + std::to_string(integers[i]), Response{snapshot, std::nullopt}});
  }

  // Counts up to 14 fit in the marker, 15 starts the extended form, and 256 needs a two-byte
  // count.
  for (const std::size_t n : {14u, 15u, 16u, 255u, 256u}) {
    auto items = manyItems(n, 1);
    // Puts the same n into the item list, the first item's representation list, and the last
    // item's data size and type length. As n is at least 14, the first and last items are
    // different ones.
    items.front().representations = manyItems(1, n).front().representations;
    items.back().representations.front().data = Bytes(n, 0xA5);
    items.back().representations.front().type = std::string(n, 'q');
    cases.push_back({"counts of " + std::to_string(n), snapshotOf(std::move(items))});
  }
  cases.push_back({"data of 65536 bytes", snapshotOf({Item{{{"big", Bytes(65536, 0x5A)}}}})});
  // Over 65,536 objects and well over 64 KiB: three-byte references and offsets.
  cases.push_back({"many objects", snapshotOf(manyItems(11000, 3))});
  // The types repeat each other and also match key names, so strings shared between keys and
  // values must still read back in both roles.
  cases.push_back({"repeated strings", snapshotOf({Item{{{"data", bytesOf("1")}, {"data", bytesOf("2")}, {"type", {}}}},
                                                   Item{{{"snapshot", bytesOf("1")}, {"failure", {}}}}})});
  return cases;
}

TEST(PropertyListEncoder, EveryCaseLoadsInPlistlibWithIdenticalValues) {
  const std::vector<ValueCase> cases = valueCases();
  std::vector<Bytes> files;
  // The files keep the order of the cases, because the results are matched to them by index below.
  for (const ValueCase& c : cases) files.push_back(encode(c.response));
  const std::vector<nlohmann::json> loaded = testing::loadAllWithPlistlib(files);
  // Stops here when a result is absent, since the loop would otherwise index past the end of
  // loaded.
  ASSERT_EQ(loaded.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(loaded[i], oracleJson(cases[i].response));
  }
}

TEST(PropertyListEncoder, RootHasOnlyTheKeyOfThePresentField) {
  const auto loaded = testing::loadAllWithPlistlib(
      {encode(snapshotOf({})), encode(failureOf("empty-item")), encode({std::nullopt, std::nullopt})});
  const nlohmann::json& success = loaded.at(0);
  // A size of 1 shows that the absent field has no key at all, rather than a key with an empty
  // value.
  ASSERT_EQ(success.size(), 1u);
  EXPECT_TRUE(success.contains("snapshot"));
  EXPECT_EQ(success["snapshot"],
            nlohmann::json(
                {{"sourceChangeCount", 7}, {"items", nlohmann::json::array()}, {"typeCount", 0}, {"byteCount", 0}}));
  EXPECT_EQ(loaded.at(1), nlohmann::json({{"failure", "empty-item"}}));
  // With neither field set the root is still a dictionary, only an empty one.
  EXPECT_EQ(loaded.at(2), nlohmann::json::object());
}

// Text that is not valid UTF-8 has no property-list string form; the error
// names the value so that a log (not ours: we print nothing) could point at it.
TEST(PropertyListEncoder, TextThatIsNotUtf8RaisesEncodingErrorWithTheCodingPath) {
  const struct {
    const char* name;
    std::string text;
  } invalid[] = {{"lone continuation byte", "a\x80"},
                 {"truncated two-byte form", "ok\xC3"},
                 {"truncated four-byte form", "\xF0\x9F\x98"},
                 {"overlong slash", "\xC0\xAF"},
                 {"overlong three-byte form", "\xE0\x80\xAF"},
                 {"surrogate", "\xED\xA0\x80"},
                 {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
                 {"byte FF", "\xFF"},
                 {"Latin-1",
                  "gr\xF6\xDF"
                  "e"}};
  // Tries each bad text as the first type, as a type behind valid ones, and as the failure code.
  // The second place proves that the path counts both indices from zero: the second item's third
  // representation is items[1].representations[2].
  for (const auto& [name, bad] : invalid) {
    const struct {
      ClipboardSnapshotHelperResponse response;
      std::string codingPath;
    } places[] = {
        {snapshotOf({Item{{{bad, {}}}}}), "snapshot.items[0].representations[0].type"},
        {snapshotOf({Item{{{"ok", {}}}}, Item{{{"fine", {}}, {"good", {}}, {bad, bytesOf("x")}}}}),
         "snapshot.items[1].representations[2].type"},
        {failureOf(bad), "failure"},
    };
    for (const auto& place : places) {
      SCOPED_TRACE(std::string(name) + " at " + place.codingPath);
      try {
        encode(place.response);
        // Reached only when encode returned normally. An exception of another type is not caught
        // here and fails the test as well.
        ADD_FAILURE() << "no error";
      } catch (const platform::EncodingError& error) {
        EXPECT_EQ(error.codingPath(), place.codingPath);
        // The message must carry the path too, for callers that see only what().
        EXPECT_NE(std::string(error.what()).find(place.codingPath), std::string::npos) << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace vesk
