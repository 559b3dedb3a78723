// DISPLAY read as xcb reads it, without a server: which names are displays,
// and which of them are reached locally.

#include <gtest/gtest.h>

#include "x11/X11Display.h"

namespace vesk::platform::x11 {
namespace {

TEST(DisplayName, ReadAsXcbReadsIt) {
  const struct {
    const char* text;
    bool valid;
    const char* protocol;
    const char* host;
    int display;
    int screen;
    bool local;
  } cases[] = {
      {":0", true, "", "", 0, 0, true},
      {":12.3", true, "", "", 12, 3, true},
      {"unix:5", true, "", "unix", 5, 0, true},
      {"unix/:5", true, "unix", "", 5, 0, true},
      {"localhost:1.0", true, "", "localhost", 1, 0, false},
      {"tcp/example.org:10", true, "tcp", "example.org", 10, 0, false},
      {"[::1]:2", true, "", "[::1]", 2, 0, false},
      {"10.0.0.1:0", true, "", "10.0.0.1", 0, 0, false},
      {"", false, "", "", 0, 0, false},
      {"0", false, "", "", 0, 0, false},
      {":", false, "", "", 0, 0, false},
      {":x", false, "", "", 0, 0, false},
      {":1.", false, "", "", 0, 0, false},
      {":1.2.3", false, "", "", 0, 0, false},
      {":-1", false, "", "", 0, 0, false},
      {": 1", false, "", "", 0, 0, false},
      {"not a display", false, "", "", 0, 0, false},
      {":99999999999", false, "", "", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto name = parseDisplayName(c.text);
    ASSERT_EQ(name.has_value(), c.valid);
    if (!name) continue;
    EXPECT_EQ(name->protocol, c.protocol);
    EXPECT_EQ(name->host, c.host);
    EXPECT_EQ(name->display, c.display);
    EXPECT_EQ(name->screen, c.screen);
    EXPECT_EQ(name->isLocal(), c.local);
    EXPECT_FALSE(name->socketPath);
  }
}

TEST(DisplayName, PathOfASocketIsADisplayOnlyWhenASocketIsThere) {
  // Nothing there: not a display name of that form (nor of any other).
  EXPECT_FALSE(parseDisplayName("/nonexistent/vesk-display-socket"));
  // A directory is no socket.
  EXPECT_FALSE(parseDisplayName("/tmp"));
}

}  // namespace
}  // namespace vesk::platform::x11
