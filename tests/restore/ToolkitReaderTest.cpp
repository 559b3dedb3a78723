// A real toolkit pastes from the restored clipboard: GTK 3 (through
// Debian's python3-gi) asks for the text and for an image type, and decodes
// the image.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "RestoreFixture.h"

namespace vesk::testing {
namespace {

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A 2 x 3 red PNG.
const std::string kPng =
    "89504e470d0a1a0a0000000d4948445200000002000000030802000000368849d60000001049444154789c63f8cfc000440c2814"
    "0044d005fba4cfde800000000049454e44ae426082";

TEST_F(RestoreTest, GtkPastesTheTextAndTheImage) {
  restoreSnapshot(snapshotOf({{{"UTF8_STRING", bytesOf("gr\xc3\xbc\xc3\x9f dich")},
                               {"text/plain;charset=utf-8", bytesOf("gr\xc3\xbc\xc3\x9f dich")},
                               {"image/png", fromHex(kPng)}}}));
  ChildOptions options;
  options.environment = environment();
  options.environment.push_back("NO_AT_BRIDGE=1");
  const ChildResult gtk = runChild(VESK_PYTHON, {VESK_GTK_READER, "image/png"}, options);
  ASSERT_EQ(gtk.exitStatus, 0) << gtk.err;
  const nlohmann::json pasted = nlohmann::json::parse(gtk.out);
  EXPECT_EQ(pasted["text"], "gr\xc3\xbc\xc3\x9f dich");
  EXPECT_EQ(pasted["bytes"], kPng);
  EXPECT_EQ(pasted["image"], nlohmann::json::array({2, 3}));
}

}  // namespace
}  // namespace vesk::testing
