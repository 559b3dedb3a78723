// clipboard-snapshot-dump run as a program: the readable view, the JSON view
// in its exact shape, and the exit statuses with their one-line diagnostics.

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "ClipboardSnapshotHelperResponse.h"
#include "plist/PropertyListEncoder.h"
#include "PropertyListBuilder.h"
#include "TemporaryDirectory.h"

namespace vesk {
namespace {

using testing::ChildResult;
using testing::TemporaryDirectory;

// Runs the dump tool on files written for the purpose and compares its complete output, error text
// and exit status with what is expected. Most tests encode a response with the property list
// encoder, pass the path to the tool and check the readable or JSON view against literal text.
// Larger JSON output is checked against a second implementation kept here, which builds the
// document in memory from the same response. The remaining tests give the tool a broken list, an
// unreadable path or wrong arguments, and check that it prints only a diagnostic.
ChildResult dump(const std::vector<std::string>& arguments) {
  testing::ChildOptions options;
  options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
  return testing::runChild(VESK_DUMP_TOOL, arguments, options);
}

// The file name is fixed, so a second call with the same directory replaces the first file. The
// loops below make a new directory for each row.
std::string writeResponse(const TemporaryDirectory& directory, const ClipboardSnapshotHelperResponse& response) {
  const Bytes bytes = platform::PropertyListEncoder().encode(response);
  const std::string path = directory / "snapshot.plist";
  testing::writeFile(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

// The counts are the extremes of a signed 64-bit integer and -1, which do not match the contents.
// The views must therefore print what the file stores instead of counting again.
ClipboardSnapshotHelperResponse sample() {
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Brings the payload to 28 bytes, more than the 16 that the readable view shows in hex.
  for (int i = 0; i < 20; ++i) png.push_back(static_cast<std::uint8_t>(i));
  ClipboardSnapshotWire snapshot{
      std::numeric_limits<std::int64_t>::min(),
      {{{{"UTF8_STRING", {'c', 'a', 'f', 0xC3, 0xA9, '\n', '"'}}, {"image/png", png}, {"TEXT", {}}}},
       {{{"text/plain", {0xFF, 0xFE}}, {"a", {'x'}}}}},
      std::numeric_limits<std::int64_t>::max(),
      -1};
  return {snapshot, std::nullopt};
}

TEST(DumpTool, JsonViewHasExactlyTheDocumentedShape) {
  TemporaryDirectory directory;
  // The largest count, 9223372036854775807, has no exact double, so a view that passed numbers
  // through floating point would print another value. The payloads of 7, 28, 0, 2 and 1 bytes
  // cover two padding signs, one, and an empty string.
  const auto result = dump({"--json", writeResponse(directory, sample())});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Field order, integers over the whole range as numbers, padded base64.
  EXPECT_EQ(result.out, R"({"snapshot":{"sourceChangeCount":-9223372036854775808,"items":[{"representations":[)"
                        R"({"type":"UTF8_STRING","data":"Y2Fmw6kKIg=="},)"
                        R"({"type":"image/png","data":"iVBORw0KGgoAAQIDBAUGBwgJCgsMDQ4PEBESEw=="},)"
                        R"({"type":"TEXT","data":""}]},)"
                        R"({"representations":[{"type":"text/plain","data":"//4="},{"type":"a","data":"eA=="}]}],)"
                        R"("typeCount":9223372036854775807,"byteCount":-1}})"
                        "\n");
}

TEST(DumpTool, JsonViewLeavesOutAbsentFields) {
  // An absent snapshot or failure leaves its key out altogether; it is not written as null. An
  // empty list of items is a value and stays as [].
  const struct {
    ClipboardSnapshotHelperResponse response;
    const char* json;
  } rows[] = {
      {{std::nullopt, "byte-limit"}, R"({"failure":"byte-limit"})"},
      {{ClipboardSnapshotWire{0, {}, 0, 0}, "x\"y"},
       R"({"snapshot":{"sourceChangeCount":0,"items":[],"typeCount":0,"byteCount":0},"failure":"x\"y"})"},
  };
  for (const auto& row : rows) {
    TemporaryDirectory directory;
    // Here the option follows the file, where the test above puts it first; both orders have to
    // work.
    const auto result = dump({writeResponse(directory, row.response), "--json"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, std::string(row.json) + "\n");
  }
}

// The JSON view as the tool first wrote it, built whole with the JSON
// library: the streamed view must be byte for byte this document.
std::string referenceBase64(const Bytes& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 3 <= size because size - 3 would wrap around for inputs shorter than three
  // bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    // The 24 bits are taken six at a time from the top. The bytes c, a, f form 0x636166, which
    // splits into 24, 54, 5 and 38 and gives Y2Fm.
    for (const int shift : {18, 12, 6, 0}) out += kAlphabet[(group >> shift) & 0x3F];
  }
  // One or two bytes may be left over; i now stands on the first of them.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits. For 0xFF 0xFE the group is 0xFFFE00, whose first three
    // values are 63, 63 and 56, so the result is //4 and one padding sign.
    const unsigned group = (unsigned{bytes[i]} << 16) | (rest == 2 ? unsigned{bytes[i + 1]} << 8 : 0u);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string referenceJson(const ClipboardSnapshotHelperResponse& response) {
  // ordered_json keeps keys in the order they are added, while the default json type sorts them by
  // name. The order of the assignments in this function is therefore part of what is being
  // compared.
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  if (response.snapshot) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : response.snapshot->items) {
      nlohmann::ordered_json representations = nlohmann::ordered_json::array();
      for (const auto& representation : item.representations) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["type"] = representation.type;
        entry["data"] = referenceBase64(representation.data);
        representations.push_back(std::move(entry));
      }
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      entry["representations"] = std::move(representations);
      items.push_back(std::move(entry));
    }
    nlohmann::ordered_json wire = nlohmann::ordered_json::object();
    wire["sourceChangeCount"] = response.snapshot->sourceChangeCount;
    wire["items"] = std::move(items);
    wire["typeCount"] = response.snapshot->typeCount;
    wire["byteCount"] = response.snapshot->byteCount;
    root["snapshot"] = std::move(wire);
  }
  if (response.failure) root["failure"] = *response.failure;
  // dump without arguments writes no spaces or line breaks, and it throws on text that is not
  // valid UTF-8, so type names and failure codes in the rows have to be valid.
  return root.dump() + "\n";
}

// The shifted term stretches the pattern from a period of 256 bytes to one of 65,536. Index 3
// gives 393, stored as 137.
Bytes patterned(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  return bytes;
}

TEST(DumpTool, StreamedJsonViewIsTheDocumentBuiltWhole) {
  // Payload sizes around the tool's 192 KiB blocks and every padding.
  ClipboardSnapshotWire sizes{1, {{}}, 0, 0};
  // 196608 is 192 KiB and divisible by three, so a full block encodes without padding. The
  // neighbours leave 2, 1 and 2 bytes over, 393216 fills two blocks exactly, and the last size
  // ends partway through its sixth block.
  for (const std::size_t size :
       std::initializer_list<std::size_t>{0, 1, 2, 3, 4, 196607, 196608, 196609, 196610, 393216, 393217, 1000001}) {
    sizes.items[0].representations.push_back({"size/" + std::to_string(size), patterned(size)});
  }
  ClipboardSnapshotWire many{-5, {}, 3, 4};
  // Many small items test the separators between entries, with payloads from 0 to 299 bytes and an
  // empty one beside each.
  for (int i = 0; i < 300; ++i) {
    many.items.push_back({{{"a", patterned(static_cast<std::size_t>(i))}, {"b", {}}}});
  }
  // An item without representations has to appear as an empty array and not vanish.
  many.items.push_back({});
  // Covers characters that JSON must escape, others such as the slash and 0x7F that the library
  // leaves alone, and UTF-8 sequences of two and four bytes. It serves as a type name and as a
  // failure code.
  const std::string awkward = "q\"b\\s/\x01\x1f\x7f\t\n\r\b\f caf\xC3\xA9 \xF0\x9F\x98\x80";
  const ClipboardSnapshotHelperResponse rows[] = {
      sample(),
      {sizes, std::nullopt},
      {many, std::nullopt},
      {ClipboardSnapshotWire{0, {{{{awkward, {0xFF}}}}}, 0, 0}, awkward},
      {std::nullopt, "unavailable"},
  };
  for (const auto& response : rows) {
    TemporaryDirectory directory;
    const auto result = dump({"--json", writeResponse(directory, response)});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(result.out == referenceJson(response)) << result.out.substr(0, 200);
  }
}

TEST(DumpTool, ReadableViewShowsTypesSizesPreviewsAndCounts) {
  TemporaryDirectory directory;
  const auto result = dump({writeResponse(directory, sample())});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // A text preview takes both a textual type and valid text: text/plain with ff fe falls back to
  // hex, and type a shows hex 78 although its byte is a printable x. Long hex stops after 16 bytes
  // with three dots.
  EXPECT_EQ(result.out,
            "snapshot of change count -9223372036854775808: 2 items\n"
            "  item 0: 3 representations\n"
            "    UTF8_STRING  7 bytes  text \"caf\xC3\xA9\\n\\\"\"\n"
            "    image/png  28 bytes  hex 89 50 4e 47 0d 0a 1a 0a 00 01 02 03 04 05 06 07 ...\n"
            "    TEXT  0 bytes  (empty)\n"
            "  item 1: 2 representations\n"
            "    text/plain  2 bytes  hex ff fe\n"
            "    a  1 byte  hex 78\n"
            "  type count 9223372036854775807, byte count -1\n");
}

TEST(DumpTool, ReadableViewEscapesControlCharactersAndCutsLongText) {
  TemporaryDirectory directory;
  const std::string longText(100, 'x');
  // The escape sequence in the type name would clear a terminal and the newline would break the
  // line, so both must come out as visible escapes. The 100 letters are cut after 64, with the
  // dots outside the quotation marks to mark the cut.
  const ClipboardSnapshotWire snapshot{
      1, {{{{"text/\x1b[2Jevil\n", {'a'}}, {"text/plain", Bytes(longText.begin(), longText.end())}}}}, 2, 101};
  const auto result = dump({writeResponse(directory, {snapshot,
                                                      "\a"
                                                      "bell"})});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out,
            "snapshot of change count 1: 1 item\n"
            "  item 0: 2 representations\n"
            "    text/\\x1b[2Jevil\\n  1 byte  text \"a\"\n"
            "    text/plain  100 bytes  text \"" +
                std::string(64, 'x') +
                "\"...\n"
                "  type count 2, byte count 101\n"
                "failure: \\x07bell\n");
}

TEST(DumpTool, ReadableViewOfAFailure) {
  TemporaryDirectory directory;
  const auto result = dump({writeResponse(directory, {std::nullopt, "changed-during-read"})});
  // A file that records a failure was itself read without trouble, so the status is 0.
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "failure: changed-during-read\n");
}

TEST(DumpTool, InvalidSnapshotExits65NamingTheCodingPath) {
  TemporaryDirectory directory;
  testing::PropertyListBuilder b;
  // The list also lacks data, typeCount and byteCount, yet the error is expected at type, because
  // decoding stops at the first problem in reading order.
  const auto file = b.build(b.fromJson(testing::orderedJson(
      R"({"snapshot": {"sourceChangeCount": 1, "items": [{"representations": [{"type": 3}]}]}})")));
  const std::string path = directory / "bad.plist";
  testing::writeFile(path, std::string(file.begin(), file.end()));
  for (const bool json : {false, true}) {
    const auto result = json ? dump({"--json", path}) : dump({path});
    EXPECT_EQ(result.exitStatus, 65);
    // Nothing may reach standard output before the file has been decoded, or the streamed JSON
    // view would leave half a document behind.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "clipboard-snapshot-dump: " + path +
                              " is not a valid snapshot: typeMismatch at snapshot.items[0].representations[0].type: "
                              "expected a string but found an integer\n");
  }
}

TEST(DumpTool, UnreadableFileExits66) {
  TemporaryDirectory directory;
  // The second path is the directory itself, which exists but cannot be read as a file. Both must
  // be reported as unreadable and not as invalid snapshots.
  for (const std::string& path : {directory / "missing.plist", directory.path()}) {
    const auto result = dump({path});
    EXPECT_EQ(result.exitStatus, 66) << path;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("cannot read " + path), std::string::npos) << result.err;
  }
}

TEST(DumpTool, WrongUsageExits64) {
  // No arguments, an option without a file, two files, and an unknown option. The usage line
  // stands alone here, with no sentence before it.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"--json"}, {"a", "b"}, {"--yaml", "a"}}) {
    const auto result = dump(arguments);
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "usage: clipboard-snapshot-dump [--json] [--item N] [--type TYPE] FILE\n");
  }
}

}  // namespace
}  // namespace vesk
