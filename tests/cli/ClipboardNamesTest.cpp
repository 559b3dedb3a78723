// The clipboard names people type, mapped to the selections applications read.

#include "ClipboardNames.h"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

TEST(ClipboardNamesTest, StandardNamesInAnyCaseMeanTheStandardSelections) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"clipboard", "CLIPBOARD"}, {"Clipboard", "CLIPBOARD"}, {"CLIPBOARD", "CLIPBOARD"}, {"primary", "PRIMARY"},
      {"pRiMaRy", "PRIMARY"},     {"secondary", "SECONDARY"}, {"SECONDARY", "SECONDARY"},
  };
  for (const auto& [typed, meant] : cases) {
    EXPECT_EQ(standardClipboardName(typed), meant) << typed;
    EXPECT_FALSE(uncommonClipboardNameNote(standardClipboardName(typed))) << typed;
  }
}

TEST(ClipboardNamesTest, OtherNamesAreKeptAsGivenWithANote) {
  // Near misses and names with blanks or non-ASCII letters are not mapped.
  for (std::string_view name : {"clipboard ", " primary", "primar", "CLIPBOARD2", "PRİMARY", "MY_SELECTION", ""}) {
    EXPECT_EQ(standardClipboardName(name), name);
    const auto note = uncommonClipboardNameNote(name);
    ASSERT_TRUE(note) << name;
    std::string quoted(1, '"');
    quoted.append(name).push_back('"');
    EXPECT_NE(note->find(quoted), std::string::npos) << *note;
  }
}

}  // namespace
}  // namespace vesk::cli
