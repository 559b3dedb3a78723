// Owners written with real toolkits (Tk, GTK 3, GTK 4, Qt 5 through Debian's
// Python bindings) on a private Xvfb. Every type the helper captures must be
// byte for byte what xclip reads from the same owner; every listed type it
// leaves out must be one the owner refuses xclip as well; and typeCount is
// the owner's whole list.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <sstream>

#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

struct ToolkitCase {
  const char* name;
  const char* toolkit;
  const char* selection;
  std::string content;
  const char* unreadableTypes;  // the helper's --unreadable-types
  // nullptr: a snapshot of everything listed, checked against xclip;
  // otherwise the failure expected.
  const char* failure;
  bool someRefused;  // the owner lists types it refuses
};

void PrintTo(const ToolkitCase& tested, std::ostream* out) { *out << tested.name; }

constexpr std::array<const char*, 8> kNonData{"TARGETS", "MULTIPLE", "TIMESTAMP",        "SAVE_TARGETS",
                                              "INCR",    "DELETE",   "INSERT_SELECTION", "INSERT_PROPERTY"};

class X11ToolkitTest : public X11HelperTest, public ::testing::WithParamInterface<ToolkitCase> {
 protected:
  std::unique_ptr<BackgroundProcess> startToolkitOwner(const ToolkitCase& c) {
    return X11HelperTest::startToolkitOwner(c.toolkit, c.selection, c.content);
  }

  ChildResult xclipOut(const std::string& selection, const std::string& target) {
    ChildOptions options;
    options.environment = {"DISPLAY=" + server_.display()};
    options.timeout = std::chrono::seconds(30);
    std::string lower = selection;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return runChild(VESK_XCLIP_PATH, {"-o", "-selection", lower, "-t", target}, options);
  }

  // The owner's data targets as xclip lists them.
  std::vector<std::string> listedTypes(const std::string& selection) {
    const ChildResult targets = xclipOut(selection, "TARGETS");
    EXPECT_EQ(targets.exitStatus, 0);
    std::vector<std::string> listed;
    std::istringstream lines(targets.out);
    for (std::string line; std::getline(lines, line);) {
      if (std::find(kNonData.begin(), kNonData.end(), line) == kNonData.end()) listed.push_back(line);
    }
    return listed;
  }
};

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST_P(X11ToolkitTest, CaptureIsWhatXclipReads) {
  const ToolkitCase& c = GetParam();
  const auto owner = startToolkitOwner(c);

  const HelperOutcome outcome =
      capture(c.selection, {1, 256, 64 << 20}, {"--unreadable-types", c.unreadableTypes, "--maximum-seconds", "20"});
  if (c.failure != nullptr) {
    EXPECT_EQ(outcome.file, failureFile(c.failure));
    return;
  }
  ASSERT_TRUE(outcome.file.contains("snapshot")) << outcome.file.dump();
  const nlohmann::json& snapshot = outcome.file["snapshot"];
  const std::vector<std::string> listed = listedTypes(c.selection);
  EXPECT_EQ(snapshot["typeCount"], listed.size());
  ASSERT_EQ(snapshot["items"].size(), 1u);

  std::vector<std::string> captured;
  for (const nlohmann::json& representation : snapshot["items"][0]["representations"]) {
    const std::string type = representation["type"];
    SCOPED_TRACE(type);
    captured.push_back(type);
    const ChildResult xclip = xclipOut(c.selection, type);
    ASSERT_EQ(xclip.exitStatus, 0);
    EXPECT_EQ(fromHex(representation["data"]["$data"]), bytesOf(xclip.out));
  }
  // Listed in the owner's order; whatever is missing, xclip cannot read either.
  std::size_t next = 0;
  for (const std::string& type : listed) {
    if (next < captured.size() && captured[next] == type) {
      ++next;
      continue;
    }
    SCOPED_TRACE("left out: " + type);
    EXPECT_NE(xclipOut(c.selection, type).exitStatus, 0);
  }
  EXPECT_EQ(next, captured.size());
  EXPECT_EQ(captured.size() < listed.size(), c.someRefused);

  if (c.content.rfind("text:", 0) == 0) {
    const auto text = std::find(captured.begin(), captured.end(), "UTF8_STRING");
    ASSERT_NE(text, captured.end());
    const auto& representation =
        snapshot["items"][0]["representations"][static_cast<std::size_t>(text - captured.begin())];
    EXPECT_EQ(fromHex(representation["data"]["$data"]), bytesOf(c.content.substr(5)));
  }
  if (c.content == "mixed") {
    const auto binary = std::find(captured.begin(), captured.end(), "application/x-vesk-binary");
    ASSERT_NE(binary, captured.end());
    const auto& representation =
        snapshot["items"][0]["representations"][static_cast<std::size_t>(binary - captured.begin())];
    EXPECT_EQ(fromHex(representation["data"]["$data"]),
              (Bytes{0x00, 0xFF, 0x00, 'b', 'i', 'n', 'a', 'r', 'y', 0xFF, 0x00}));
  }
}

const std::string kText = "text:h\xC3\xA9llo from a toolkit\n\ttab";

// Tk takes the selection once for its whole life and answers TIMESTAMP with
// 0, whatever it holds: such an ownership identifies no content, so every
// run reports a value of its own (never the window alone, which would hide a
// change of content from a host comparing runs).
TEST_F(X11ToolkitTest, TkOwnershipIdentifiesNoContent) {
  const auto owner = startToolkitOwner({"Tk", "tk", "CLIPBOARD", kText, "fail", nullptr, false});
  const HelperOutcome first = capture("CLIPBOARD", {1, 256, 1 << 20});
  const HelperOutcome second = capture("CLIPBOARD", {1, 256, 1 << 20});
  ASSERT_TRUE(first.file.contains("snapshot") && second.file.contains("snapshot"));
  const std::int64_t firstCount = first.file["snapshot"]["sourceChangeCount"];
  const std::int64_t secondCount = second.file["snapshot"]["sourceChangeCount"];
  EXPECT_NE(firstCount, secondCount);
  EXPECT_GE(firstCount, std::int64_t{1} << 62);
}

INSTANTIATE_TEST_SUITE_P(
    Toolkits, X11ToolkitTest,
    ::testing::Values(
        ToolkitCase{"TkText", "tk", "CLIPBOARD", kText, "fail", nullptr, false},
        ToolkitCase{"TkPrimary", "tk", "PRIMARY", kText, "fail", nullptr, false},
        ToolkitCase{"Gtk3Text", "gtk3", "CLIPBOARD", kText, "fail", nullptr, false},
        ToolkitCase{"Gtk3Primary", "gtk3", "PRIMARY", kText, "fail", nullptr, false},
        ToolkitCase{"Gtk4Text", "gtk4", "CLIPBOARD", kText, "fail", nullptr, false},
        ToolkitCase{"Qt5Primary", "qt5", "PRIMARY", kText, "fail", nullptr, false},
        ToolkitCase{"Qt5MixedData", "qt5", "CLIPBOARD", "mixed", "fail", nullptr, false},
        ToolkitCase{"Gtk3SmallImage", "gtk3", "CLIPBOARD", "image:16", "fail", nullptr, false},
        // GTK 3 refuses its ICO types above 256 pixels, GTK 4 its BMP type at
        // any size: the whole capture fails unless refused types are omitted.
        ToolkitCase{"Gtk3LargeImageRefused", "gtk3", "CLIPBOARD", "image:300", "fail", "unreadable-type", false},
        ToolkitCase{"Gtk3LargeImageOmitting", "gtk3", "CLIPBOARD", "image:300", "omit", nullptr, true},
        ToolkitCase{"Gtk4ImageRefused", "gtk4", "CLIPBOARD", "image:16", "fail", "unreadable-type", false},
        ToolkitCase{"Gtk4ImageOmitting", "gtk4", "CLIPBOARD", "image:16", "omit", nullptr, true}),
    CaseName());

}  // namespace
}  // namespace vesk::testing
