// Atom names are Latin-1 on the wire and UTF-8 in the program.

#include <gtest/gtest.h>

#include "x11/X11Atoms.h"

namespace vesk::platform::x11 {
namespace {

struct Conversion {
  std::string latin1;
  std::string utf8;
};

TEST(Latin1Test, EveryLatin1CharacterRoundTrips) {
  const Conversion conversions[] = {
      {"", ""},
      {"CLIPBOARD", "CLIPBOARD"},
      {"text/\xE9", "text/\xC3\xA9"},
      {"\x80\xA0\xFF", "\xC2\x80\xC2\xA0\xC3\xBF"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : conversions) {
    EXPECT_EQ(utf8FromLatin1(c.latin1), c.utf8);
    EXPECT_EQ(latin1FromUtf8(c.utf8), c.latin1);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(latin1FromUtf8(utf8FromLatin1(all)), all);
}

TEST(Latin1Test, TextNoAtomNameCanCarryHasNoLatin1Form) {
  for (const std::string utf8 : {
           "\xC4\x80",          // U+0100, just beyond Latin-1
           "\xE5\x89\xAA",      // 剪
           "\xF0\x9F\x93\x8B",  // an emoji
           "\xC3",              // truncated
           "\xC3\x28",          // not a continuation byte
           "\xC1\xA9",          // overlong form of U+0069
           "\xC0\x80",          // overlong NUL
           "\xA9",              // a lone continuation byte
       }) {
    EXPECT_EQ(latin1FromUtf8(utf8), std::nullopt) << utf8;
  }
}

}  // namespace
}  // namespace vesk::platform::x11
