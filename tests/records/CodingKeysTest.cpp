// Each record's keys: the field names as key strings, in field order, no
// integer form, and a string becomes a key only when it matches one whole and
// in the same letter case.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ClipboardSnapshotHelperResponse.h"
#include "ClipboardSnapshotWire.h"
#include "CodingKeys.h"

namespace vesk {
namespace {

// Texts that come close to `name` without being it.
std::vector<std::string> nearMisses(std::string_view name) {
  std::string upperFirst(name);
  upperFirst[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperFirst[0])));
  std::string allUpper(name);
  for (char& c : allUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string n(name);
  return {upperFirst,  allUpper,
          n + "s",     n + " ",
          " " + n,     n.substr(0, n.size() - 1),
          n.substr(1), n + std::string(1, '\0'),
          "_" + n,     n + "." + n,
          ""};
}

template <typename Keys>
void expectKeys(const std::vector<std::string_view>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto key = static_cast<Keys>(i);
    SCOPED_TRACE(std::string(names[i]));
    EXPECT_EQ(stringValue(key), names[i]);
    EXPECT_FALSE(intValue(key).has_value());
    EXPECT_EQ(codingKey<Keys>(names[i]), key);
    EXPECT_NE(description(key).find(names[i]), std::string::npos);
    for (const std::string& miss : nearMisses(names[i])) {
      EXPECT_FALSE(codingKey<Keys>(std::string_view(miss)).has_value()) << '"' << miss << '"';
    }
  }
  for (const int number : {-1, 0, 1, 2, 3, 4}) EXPECT_FALSE(codingKey<Keys>(number).has_value()) << number;
  // No case beyond the field list.
  EXPECT_EQ(CodingKeyTable<Keys>::names.size(), names.size());
}

TEST(CodingKeys, ResponseKeys) { expectKeys<ClipboardSnapshotHelperResponse::CodingKeys>({"snapshot", "failure"}); }

TEST(CodingKeys, SnapshotKeys) {
  expectKeys<ClipboardSnapshotWire::CodingKeys>({"sourceChangeCount", "items", "typeCount", "byteCount"});
}

TEST(CodingKeys, ItemKeys) { expectKeys<ClipboardSnapshotWire::Item::CodingKeys>({"representations"}); }

TEST(CodingKeys, RepresentationKeys) {
  expectKeys<ClipboardSnapshotWire::Item::Representation::CodingKeys>({"type", "data"});
}

TEST(CodingKeys, AnotherRecordsKeyStringIsNoKey) {
  EXPECT_FALSE(codingKey<ClipboardSnapshotHelperResponse::CodingKeys>("items").has_value());
  EXPECT_FALSE(codingKey<ClipboardSnapshotWire::CodingKeys>("snapshot").has_value());
  EXPECT_FALSE(codingKey<ClipboardSnapshotWire::Item::Representation::CodingKeys>("representations").has_value());
}

}  // namespace
}  // namespace vesk
