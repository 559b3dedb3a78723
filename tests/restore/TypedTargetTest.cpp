// Targets whose answer the ICCCM types (LENGTH is an INTEGER, CLIENT_WINDOW a
// WINDOW, TEXT is in some encoding...) come back with that type and format,
// as from the owner they were captured from; every other type is 8-bit data of
// its own name.

#include <gtest/gtest.h>

#include <cstring>

#include "Pattern.h"
#include "RestoreFixture.h"
#include "X11Requestor.h"

namespace vesk::testing {
namespace {

Bytes items32(const std::vector<std::uint32_t>& items) {
  Bytes bytes(items.size() * 4);
  std::memcpy(bytes.data(), items.data(), bytes.size());
  return bytes;
}

struct TypedCase {
  std::string name;
  std::string target;
  Bytes data;
  std::string type;  // what the answer is typed
  std::uint8_t format;
};
void PrintTo(const TypedCase& tested, std::ostream* out) { *out << tested.name; }

class TypedTargetTest : public RestoreTest, public ::testing::WithParamInterface<TypedCase> {
 protected:
  X11Requestor requestor_{server_.display()};
};

TEST_P(TypedTargetTest, IsServedWithItsTypeAndFormat) {
  restoreSnapshot(snapshotOf({{{GetParam().target, GetParam().data}}}));
  const xcb_atom_t property = requestor_.convert(GetParam().target, "VESK_DATA");
  ASSERT_NE(property, XCB_ATOM_NONE);
  const auto answer = requestor_.read(property, true);
  EXPECT_EQ(requestor_.atomName(answer.type), GetParam().type);
  EXPECT_EQ(answer.format, GetParam().format);
  EXPECT_TRUE(answer.value == GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TypedTargetTest,
    ::testing::Values(TypedCase{"Length", "LENGTH", items32({42}), "INTEGER", 32},
                      TypedCase{"ListLength", "LIST_LENGTH", items32({1}), "INTEGER", 32},
                      TypedCase{"ClientWindow", "CLIENT_WINDOW", items32({0x1a00007}), "WINDOW", 32},
                      TypedCase{"Pixmap", "PIXMAP", items32({0x2000001}), "DRAWABLE", 32},
                      TypedCase{"LineNumber", "LINE_NUMBER", items32({3, 9}), "SPAN", 32},
                      TypedCase{"Foreground", "FOREGROUND", items32({0xffffff, 0}), "PIXEL", 32},
                      // Not whole 32-bit items: 8-bit data of its own name, as any type.
                      TypedCase{"LengthOfThreeBytes", "LENGTH", Bytes{1, 2, 3}, "LENGTH", 8},
                      TypedCase{"TextInUtf8", "TEXT", bytesOf("gr\xc3\xbc\xc3\x9f"), "UTF8_STRING", 8},
                      TypedCase{"TextInLatin1", "TEXT", bytesOf("gr\xfc\xdf"), "STRING", 8},
                      TypedCase{"HostNameIsText", "HOST_NAME", bytesOf("host"), "UTF8_STRING", 8},
                      TypedCase{"UserInLatin1", "USER", bytesOf("j\xf6rg"), "STRING", 8},
                      TypedCase{"String", "STRING", bytesOf("plain"), "STRING", 8},
                      TypedCase{"Postscript", "POSTSCRIPT", bytesOf("%!PS"), "STRING", 8},
                      TypedCase{"CompoundText", "COMPOUND_TEXT", bytesOf("ct"), "COMPOUND_TEXT", 8},
                      TypedCase{"Utf8String", "UTF8_STRING", bytesOf("\xc3\xa9"), "UTF8_STRING", 8},
                      // INTEGER or TEXT: which one the snapshot does not say.
                      TypedCase{"ProcessIsUntyped", "PROCESS", items32({1234}), "PROCESS", 8},
                      TypedCase{"MimeType", "text/plain", bytesOf("x"), "text/plain", 8}),
    CaseName{});

// 32-bit data too large for one property: every chunk keeps format 32.
TEST_F(RestoreTest, IncrementalTransferOfThirtyTwoBitDataKeepsItsFormat) {
  const Bytes pixels = patternBytes(0, 1u << 20);
  restoreSnapshot(snapshotOf({{{"BACKGROUND", pixels}}}));
  X11Requestor requestor(server_.display());
  const xcb_atom_t property = requestor.convert("BACKGROUND", "VESK_PIXELS");
  ASSERT_NE(property, XCB_ATOM_NONE);
  ASSERT_EQ(requestor.read(property, false).type, requestor.atom("INCR"));
  Bytes received;
  std::size_t chunks = 0;
  for (;;) {
    requestor.take(property);
    requestor.awaitNewValue(property);
    const auto chunk = requestor.read(property, false);
    if (chunk.value.empty()) break;
    ++chunks;
    EXPECT_EQ(requestor.atomName(chunk.type), "PIXEL");
    EXPECT_EQ(chunk.format, 32);
    received.insert(received.end(), chunk.value.begin(), chunk.value.end());
  }
  requestor.take(property);
  EXPECT_GT(chunks, 1u);
  EXPECT_TRUE(received == pixels);
}

// xterm-like data, captured from an owner that sends it as 32-bit items, then
// restored: the bytes are kept in the client's own layout, and served as the
// ICCCM types them.
TEST_F(RestoreTest, ThirtyTwoBitDataCapturedFromAnOwnerIsServedAsThirtyTwoBitData) {
  const ScriptedOwner owner =
      startOwner({"--selection", "CLIPBOARD", "UTF8_STRING=text:xterm", "LENGTH=format32:06000000",
                  "LIST_LENGTH=format32:01000000", "CLIENT_WINDOW=format32:0700a001"});
  const std::string file = files_ / "xterm.plist";
  const ChildResult saved = save(file);
  ASSERT_EQ(saved.exitStatus, 0) << saved.err;
  ASSERT_EQ(restore({file}).exitStatus, 0);

  X11Requestor requestor(server_.display());
  for (const auto& [target, type, value] :
       {std::tuple{"LENGTH", "INTEGER", 6u}, std::tuple{"LIST_LENGTH", "INTEGER", 1u},
        std::tuple{"CLIENT_WINDOW", "WINDOW", 0x1a00007u}}) {
    const xcb_atom_t property = requestor.convert(target, "VESK_DATA");
    ASSERT_NE(property, XCB_ATOM_NONE) << target;
    const auto answer = requestor.read(property, true);
    EXPECT_EQ(requestor.atomName(answer.type), type);
    EXPECT_EQ(answer.format, 32);
    EXPECT_TRUE(answer.value == items32({value})) << target;
  }
}

}  // namespace
}  // namespace vesk::testing
