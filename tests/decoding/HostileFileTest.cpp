// Malformed and hostile files are refused with an error, never a crash, a
// hang or an allocation beyond the file: truncations, broken trailers, wrong
// offsets, impossible counts and markers, bad text, reference cycles, deep
// nesting and shared references built to multiply. And junk under a key that
// no record reads cannot fail a decode.

#include <gtest/gtest.h>

#include <limits>

#include "ClipboardSnapshotFile.h"
#include "DecodingTestSupport.h"
#include "plist/PropertyListDecoder.h"
#include "SnapshotFileShapes.h"

namespace vesk {

// A record that nests without end, to reach the depth cap and cycles through
// containers the snapshot records never nest.
struct DecodingTestNode {
  enum class CodingKeys { children };
  // The vector may name the type it is a member of, since C++17 allows std::vector of an
  // incomplete type.
  std::vector<DecodingTestNode> children;

  static DecodingTestNode decode(platform::Decoder& decoder);
};

template <>
struct CodingKeyTable<DecodingTestNode::CodingKeys> {
  // Names are matched to the enumerators by position, so a new key needs its name at the same
  // place in this array.
  static constexpr std::array<std::string_view, 1> names{"children"};
};

DecodingTestNode DecodingTestNode::decode(platform::Decoder& decoder) {
  auto container = decoder.container<CodingKeys>();
  DecodingTestNode node;
  // Decoding the vector comes back to this function for each child, so the nesting of the file
  // turns into nesting of calls. That is what the depth cap has to stop.
  node.children = container.decode<std::vector<DecodingTestNode>>(CodingKeys::children);
  return node;
}

namespace {

using testing::decodeOutcome;
using testing::errorOutcome;
using testing::PropertyListBuilder;
using testing::snapshotFile;
using testing::SnapshotShape;
using Ref = PropertyListBuilder::Ref;

// The trailer is the last 32 bytes of the file. The rows below change its fields at these
// distances from its start: 6 for the offset size, 7 for the reference size, 8 for the object
// count, 16 for the top object and 24 for the position of the offset table.
constexpr std::size_t kTrailer = 32;

// The bytes 01 02 read with width 2 give 258. The range is not checked, so offset + width must lie
// inside the file, and a width above 8 would lose the leading bytes.
std::uint64_t readBigEndian(const Bytes& file, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | file[offset + i];
  return value;
}

// Fills from the last byte backwards. Bits that do not fit in width are dropped, so 258 with width
// 2 is stored as 01 02 and with width 1 as 02.
void writeBigEndian(Bytes& file, std::size_t offset, std::size_t width, std::uint64_t value) {
  for (std::size_t i = width; i-- > 0; value >>= 8) file[offset + i] = static_cast<std::uint8_t>(value);
}

// A valid snapshot file with one change applied to its bytes.
Bytes mutated(const std::function<void(Bytes&)>& change) {
  Bytes file = snapshotFile({}, {2, 1, 0, {}, {}, {}});  // 2-byte offsets leave room for wrong ones
  // The change is made to the finished bytes, so the other fields keep their valid values and the
  // damage stays confined to one place.
  change(file);
  return file;
}

// Counted from the current end, so it has to be called before a change alters the length. A file
// shorter than the trailer would make the subtraction wrap.
std::size_t trailerAt(const Bytes& file) { return file.size() - kTrailer; }

// The offset-table entry of object `index` (offset size 2).
std::size_t entryOf(const Bytes& file, std::size_t index) {
  // Takes the start of the table from the trailer, so it must run while that field is still
  // intact. Object 17 has its entry 34 bytes after the start. The factor 2 is tied to the offset
  // size that mutated asks for.
  return static_cast<std::size_t>(readBigEndian(file, trailerAt(file) + 24, 8)) + 2 * index;
}

// The member pointer picks which leaf of the default shape is replaced, so the rest of the file
// stays valid and the expected path points at that leaf.
Bytes withLeaf(testing::MakeObject testing::SnapshotLeaves::*leaf, testing::MakeObject make) {
  SnapshotShape shape;
  shape.leaves.*leaf = std::move(make);
  return snapshotFile(shape);
}

Bytes withType(testing::MakeObject make) { return withLeaf(&testing::SnapshotLeaves::type, std::move(make)); }
Bytes withData(testing::MakeObject make) { return withLeaf(&testing::SnapshotLeaves::data, std::move(make)); }
Bytes withSourceChangeCount(testing::MakeObject make) {
  return withLeaf(&testing::SnapshotLeaves::sourceChangeCount, std::move(make));
}

// The bytes are captured by copy because the builder calls the function after this one has
// returned.
testing::MakeObject rawObject(Bytes bytes) {
  return [bytes](PropertyListBuilder& b) { return b.raw(bytes); };
}

// root {"snapshot": {"sourceChangeCount": 1, "items": <items>, "typeCount": 0, "byteCount": 0}}, with
// `items` made by the row so that it can point anywhere.
Bytes withItems(const std::function<Ref(PropertyListBuilder&, Ref root, Ref snapshot)>& items) {
  PropertyListBuilder b;
  // The root and the snapshot get their numbers before they have contents, so that the row's
  // function can point back at either and form a cycle.
  const Ref root = b.placeholder();
  const Ref snapshot = b.placeholder();
  const Ref zero = b.integer(0);
  b.fillDictionary(root, {{b.ascii("snapshot"), snapshot}});
  // The row's function runs while this list is being put together, when the snapshot is still an
  // empty placeholder; it can use the reference but not rely on the contents.
  b.fillDictionary(snapshot, {{b.ascii("sourceChangeCount"), b.integer(1)},
                              {b.ascii("items"), items(b, root, snapshot)},
                              {b.ascii("typeCount"), zero},
                              {b.ascii("byteCount"), zero}});
  return b.build(root);
}

// Coding paths as the errors report them: keys joined by dots and list positions in brackets.
const std::string kType = "snapshot.items[0].representations[0].type";
const std::string kData = "snapshot.items[0].representations[0].data";

struct Case {
  // Also used as the test name, so it has to be unique in the table and made of letters and
  // digits.
  const char* name;
  Bytes file;
  nlohmann::json outcome;
};

std::vector<Case> cases() {
  // Two kinds of refusal are told apart: dataCorrupted for bytes that do not form a valid object,
  // typeMismatch for a well-formed object of a kind the record does not accept.
  const auto corrupted = [](const std::string& path) { return errorOutcome("dataCorrupted", path); };
  const auto mismatch = [](const std::string& path) { return errorOutcome("typeMismatch", path); };
  // An empty path means the file was refused before a key was followed; a longer one shows how far
  // reading got. TypeOffsetPastTheFile relies on object 17 being the type string, so a change to
  // the default shape or to the order in which the builder numbers objects would move its damage
  // elsewhere.
  return {
      // The header and the trailer.
      {"EmptyFile", {}, corrupted("")},
      {"OnlyAHeader", Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}, corrupted("")},
      {"OtherVersion", mutated([](Bytes& f) { f[7] = '1'; }), corrupted("")},
      {"XmlPropertyList",
       [] {
         // The 40 spaces fill the last 32 bytes, where a binary file would have its trailer.
         const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>" + std::string(40, ' ');
         return Bytes(xml.begin(), xml.end());
       }(),
       corrupted("")},
      {"OffsetSizeZero", mutated([](Bytes& f) { f[trailerAt(f) + 6] = 0; }), corrupted("")},
      {"OffsetSizeNine", mutated([](Bytes& f) { f[trailerAt(f) + 6] = 9; }), corrupted("")},
      {"ReferenceSizeZero", mutated([](Bytes& f) { f[trailerAt(f) + 7] = 0; }), corrupted("")},
      {"ReferenceSizeNine", mutated([](Bytes& f) { f[trailerAt(f) + 7] = 9; }), corrupted("")},
      {"NoObjects", mutated([](Bytes& f) { writeBigEndian(f, trailerAt(f) + 8, 8, 0); }), corrupted("")},
      {"ObjectCountOneTooMany",
       mutated([](Bytes& f) { writeBigEndian(f, trailerAt(f) + 8, 8, readBigEndian(f, trailerAt(f) + 8, 8) + 1); }),
       corrupted("")},
      {"ObjectCountHuge", mutated([](Bytes& f) { writeBigEndian(f, trailerAt(f) + 8, 8, ~std::uint64_t{0} / 2); }),
       corrupted("")},
      {"TopObjectPastTheLast",
       mutated([](Bytes& f) { writeBigEndian(f, trailerAt(f) + 16, 8, readBigEndian(f, trailerAt(f) + 8, 8)); }),
       corrupted("")},
      {"OffsetTableInTheHeader", mutated([](Bytes& f) { writeBigEndian(f, trailerAt(f) + 24, 8, 3); }), corrupted("")},
      {"OffsetTablePastTheFile", mutated([](Bytes& f) { writeBigEndian(f, trailerAt(f) + 24, 8, ~std::uint64_t{0}); }),
       corrupted("")},
      {"OffsetTableNotEndingAtTheTrailer",
       mutated([](Bytes& f) { writeBigEndian(f, trailerAt(f) + 24, 8, readBigEndian(f, trailerAt(f) + 24, 8) - 1); }),
       corrupted("")},
      {"TrailingGarbage", mutated([](Bytes& f) { f.push_back(0); }), corrupted("")},
      // Offsets of objects: the root, and the type string read deep inside.
      {"RootOffsetInTheHeader", mutated([](Bytes& f) { writeBigEndian(f, entryOf(f, 0), 2, 2); }), corrupted("")},
      {"RootOffsetInTheOffsetTable", mutated([](Bytes& f) { writeBigEndian(f, entryOf(f, 0), 2, entryOf(f, 0)); }),
       corrupted("")},
      {"TypeOffsetPastTheFile", mutated([](Bytes& f) { writeBigEndian(f, entryOf(f, 17), 2, 0xFFFF); }),
       corrupted(kType)},
      // Extents and counts; the data object is the last before the offset table.
      {"DataRunsIntoTheOffsetTable", withData(rawObject({0x44, 'a', 'b', 'c'})), corrupted(kData)},
      {"HugeDataCount", withData(rawObject({0x4F, 0x13, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
       corrupted(kData)},
      {"NegativeDataCount", withData(rawObject({0x4F, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0})),
       corrupted(kData)},
      {"HugeUtf16Count", withData(rawObject({0x6F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
       corrupted(kData)},
      {"ExtendedCountNotAnInteger", withData(rawObject({0x4F, 0x51, 'a'})), corrupted(kData)},
      {"ExtendedCountOfSixteenBytes",
       withData(rawObject({0x4F, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a'})), corrupted(kData)},
      {"ExtendedCountCutOff", withData(rawObject({0x4F, 0x13, 0x00})), corrupted(kData)},
      {"HugeArrayCount", withItems([](PropertyListBuilder& b, Ref, Ref) {
         // The count is given as an eight-byte integer, 2 to the power of 60. It has to be
         // compared with the space left in the file before memory is reserved for that many
         // elements.
         return b.raw({0xAF, 0x13, 0x10, 0, 0, 0, 0, 0, 0, 0});
       }),
       corrupted("snapshot.items")},
      {"HugeDictionaryCount", withItems([](PropertyListBuilder& b, Ref, Ref) {
         // An entry takes a key and a value reference, so the space needed is at least twice the
         // count, which here is the largest signed 64-bit value. The array around it moves the
         // error from items to items[0].
         return b.array({b.raw({0xDF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})});
       }),
       corrupted("snapshot.items[0]")},
      {"ReferencePastTheLastObject", withItems([](PropertyListBuilder& b, Ref, Ref) { return b.array({250}); }),
       corrupted("snapshot.items[0]")},
      // Integers.
      {"SixteenByteIntegerAboveTheRange",
       withSourceChangeCount([](PropertyListBuilder& b) { return b.integer128(0, std::uint64_t{1} << 63); }),
       corrupted("snapshot.sourceChangeCount")},
      {"SixteenByteIntegerBelowTheRange",
       withSourceChangeCount([](PropertyListBuilder& b) { return b.integer128(~std::uint64_t{0}, 5); }),
       corrupted("snapshot.sourceChangeCount")},
      {"IntegerWidthThirtyTwo", withSourceChangeCount(rawObject([] {
         // One marker byte and 32 bytes of value, all present, so the object is refused for its
         // width and not for being cut off.
         Bytes b(33, 0);
         b[0] = 0x15;
         return b;
       }())),
       corrupted("snapshot.sourceChangeCount")},
      // Text.
      {"NonAsciiByteInAnAsciiString", withType([](PropertyListBuilder& b) { return b.ascii("caf\xE9"); }),
       corrupted(kType)},
      {"UnpairedHighSurrogate", withType([](PropertyListBuilder& b) { return b.utf16(u"a\xD83Dz"); }),
       corrupted(kType)},
      {"HighSurrogateAtTheEnd", withType([](PropertyListBuilder& b) { return b.utf16(u"a\xD83D"); }), corrupted(kType)},
      {"LoneLowSurrogate", withType([](PropertyListBuilder& b) { return b.utf16(u"\xDE00"); }), corrupted(kType)},
      // Markers no writer makes, and kinds no read accepts.
      {"MarkerSeven", withType(rawObject({0x70})), corrupted(kType)},
      {"MarkerNine", withType(rawObject({0x90})), corrupted(kType)},
      {"MarkerE", withType(rawObject({0xE0})), corrupted(kType)},
      {"MarkerF", withType(rawObject({0xF0})), corrupted(kType)},
      {"MarkerZeroOne", withType(rawObject({0x01})), corrupted(kType)},
      {"RealOfOneByte", withType(rawObject({0x20, 0})), corrupted(kType)},
      {"DateWithAnotherLength", withType(rawObject({0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
       corrupted(kType)},
      {"UidAsType", withType(rawObject({0x80, 1})), mismatch(kType)},
      {"DateAsType", withType(rawObject({0x33, 0, 0, 0, 0, 0, 0, 0, 0})), mismatch(kType)},
      {"FillAsType", withType(rawObject({0x0F})), mismatch(kType)},
      {"SetAsItems", withItems([](PropertyListBuilder& b, Ref, Ref) { return b.set({}); }), mismatch("snapshot.items")},
      // Cycles through the containers being read.
      {"ItemsHoldTheSnapshot", withItems([](PropertyListBuilder& b, Ref, Ref snapshot) { return b.array({snapshot}); }),
       corrupted("snapshot.items[0]")},
      {"RepresentationsAreTheItems", withItems([](PropertyListBuilder& b, Ref, Ref) {
         // The array needs a number before it is filled, because the dictionary inside it refers
         // back to it. Reading meets it again while it is still open, one level further down.
         const Ref items = b.placeholder();
         b.fillArray(items, {b.dictionary({{b.ascii("representations"), items}})});
         return items;
       }),
       corrupted("snapshot.items[0].representations")},
      {"ItemIsItsOwnRepresentation", withItems([](PropertyListBuilder& b, Ref, Ref) {
         // The item is reached again as an element of its own representations, so the path gets
         // one step further than in the row before.
         const Ref item = b.placeholder();
         b.fillDictionary(item, {{b.ascii("representations"), b.array({item})}});
         return b.array({item});
       }),
       corrupted("snapshot.items[0].representations[0]")},
  };
}

// Rows print as their names in test output.
void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

class HostileFile : public ::testing::TestWithParam<Case> {};

// Compares the complete outcome, so a refusal of the right kind at the wrong path fails too.
TEST_P(HostileFile, IsRefused) { EXPECT_EQ(decodeOutcome(GetParam().file), GetParam().outcome); }

INSTANTIATE_TEST_SUITE_P(Table, HostileFile, ::testing::ValuesIn(cases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HostileFiles, EveryTruncationIsRefused) {
  const Bytes file = snapshotFile({});
  // Starts with the empty file and stops one byte short of the whole, which is valid. What a
  // shortened file has as its last 32 bytes is no longer the real trailer.
  for (std::size_t length = 0; length < file.size(); ++length) {
    const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    // Only the kind is compared, as the place where the damage is noticed may differ with the
    // length.
    EXPECT_EQ(decodeOutcome(prefix)["error"], "dataCorrupted") << length;
  }
}

TEST(HostileFiles, SnapshotThatIsTheRootIsACycle) {
  PropertyListBuilder b;
  const Ref root = b.placeholder();
  // The root is still open when its own entry leads back to it, so the path holds one key.
  b.fillDictionary(root, {{b.ascii("snapshot"), root}});
  EXPECT_EQ(decodeOutcome(b.build(root)), errorOutcome("dataCorrupted", "snapshot"));
}

TEST(HostileFiles, DuplicateKeyIsRefusedWhenRead) {
  PropertyListBuilder b;
  const Ref failure = b.ascii("failure");
  // The same key is written once as ASCII and once as UTF-16. They are different objects with
  // different bytes, so the duplicate is seen only when the decoded text is compared.
  const Ref root = b.dictionary({{failure, b.ascii("a")}, {b.utf16(u"failure"), b.ascii("b")}});
  EXPECT_EQ(decodeOutcome(b.build(root)), errorOutcome("dataCorrupted", "failure"));
}

// Shared references that would multiply one payload into gigabytes stop at
// the expansion budget, long before memory is spent.
TEST(HostileFiles, SharedReferencesCannotMultiplyAPayload) {
  PropertyListBuilder b;
  const Ref representation =
      b.dictionary({{b.ascii("type"), b.ascii("t")}, {b.ascii("data"), b.data(Bytes(4096, 0xAB))}});
  // Two lists of 2000 references multiply: 2000 items times 2000 representations times 4096 bytes
  // is 16,384,000,000, while the file stores the payload once.
  const Ref representations = b.array(std::vector<Ref>(2000, representation));
  const Ref item = b.dictionary({{b.ascii("representations"), representations}});
  const Ref zero = b.integer(0);
  const Ref snapshot = b.dictionary({{b.ascii("sourceChangeCount"), zero},
                                     {b.ascii("items"), b.array(std::vector<Ref>(2000, item))},
                                     {b.ascii("typeCount"), zero},
                                     {b.ascii("byteCount"), zero}});
  const Bytes file = b.build(b.dictionary({{b.ascii("snapshot"), snapshot}}));
  ASSERT_LT(file.size(), 20000u);  // about 16 GB if every reference were expanded
  const auto outcome = decodeOutcome(file);
  // The path is left out of the check, because it depends on where in the expansion the budget
  // runs out.
  EXPECT_EQ(outcome["error"], "dataCorrupted");
}

// Offsets that point many objects at one payload count the same as references.
TEST(HostileFiles, AliasedOffsetsCannotMultiplyAPayload) {
  PropertyListBuilder b;
  const Ref data = b.data(Bytes(60000, 0xCD));
  const Ref typeKey = b.ascii("type");
  const Ref dataKey = b.ascii("data");
  const Ref type = b.ascii("t");
  std::vector<Ref> representations;
  for (int i = 0; i < 2000; ++i) {  // about 120 MB from a file of about 90 KB
    // The null object supplies a fresh object number, whose offset entry is then pointed at the
    // payload. The 2000 numbers all differ, so a budget that recognised repeats by number would
    // miss them.
    const Ref alias = b.null();
    b.alias(alias, data);
    representations.push_back(b.dictionary({{typeKey, type}, {dataKey, alias}}));
  }
  const Ref item = b.dictionary({{b.ascii("representations"), b.array(representations)}});
  const Ref zero = b.integer(0);
  const Ref snapshot = b.dictionary({{b.ascii("sourceChangeCount"), zero},
                                     {b.ascii("items"), b.array({item})},
                                     {b.ascii("typeCount"), zero},
                                     {b.ascii("byteCount"), zero}});
  const Bytes file = b.build(b.dictionary({{b.ascii("snapshot"), snapshot}}));
  EXPECT_EQ(decodeOutcome(file)["error"], "dataCorrupted");
}

// A chain of `depth` nodes, each the only child of the one before.
Bytes nodeChain(std::size_t depth) {
  PropertyListBuilder b;
  const Ref key = b.ascii("children");
  // The innermost node comes first and has an empty list of children, which ends the chain.
  Ref node = b.dictionary({{key, b.array({})}});
  // Starts at 1 because one node exists already. Building from the inside out in a loop keeps the
  // test itself from recursing, even for 100,000 nodes.
  for (std::size_t i = 1; i < depth; ++i) node = b.dictionary({{key, b.array({node})}});
  return b.build(node);
}

TEST(HostileFiles, NestingIsCappedBeforeTheStackRunsOut) {
  // Each node is a dictionary and an array: two levels.
  const std::size_t allowed = platform::kMaximumDecodingDepth / 2;
  // A chain at the cap must still decode; otherwise a limit set too low would pass the second half
  // of this test.
  EXPECT_NO_THROW(platform::PropertyListDecoder().decode<DecodingTestNode>(nodeChain(allowed)));
  try {
    // This makes 200,000 levels. Without the cap the decoder would call itself for each of them.
    platform::PropertyListDecoder().decode<DecodingTestNode>(nodeChain(100000));
    FAIL() << "decoded";
  } catch (const platform::DecodingError& error) {
    EXPECT_EQ(error.kind(), platform::DecodingError::Kind::dataCorrupted);
    // The reason is checked as well as the kind, since dataCorrupted alone could come from some
    // other refusal.
    EXPECT_NE(error.reason().find("deep"), std::string::npos) << error.what();
  }
}

TEST(HostileFiles, NodeThatHoldsItselfIsACycle) {
  PropertyListBuilder b;
  const Ref node = b.placeholder();
  b.fillDictionary(node, {{b.ascii("children"), b.array({node})}});
  try {
    platform::PropertyListDecoder().decode<DecodingTestNode>(b.build(node));
    FAIL() << "decoded";
  } catch (const platform::DecodingError& error) {
    // The path stops at the first return to the node. Were the cycle followed until the depth cap,
    // it would be a long run of children[0] and the reason would speak of depth.
    EXPECT_EQ(error.codingPath(), "children[0]");
    EXPECT_NE(error.reason().find("cycle"), std::string::npos) << error.what();
  }
}

// Whatever sits under a key that no record reads is never looked at.
// Where a record reads a dictionary, every key must be a string with
// well-formed text: other readers refuse such a key or read another key from
// it, so passing over it could make two readers see different files.
struct BadKeyCase {
  const char* name;
  // A function and not a finished reference, because a reference has meaning only in the builder
  // that made it, and each file gets a new builder.
  std::function<Ref(PropertyListBuilder&)> key;
};

void PrintTo(const BadKeyCase& row, std::ostream* out) { *out << row.name; }

class BadKey : public ::testing::TestWithParam<BadKeyCase> {};

// A valid snapshot with one more entry, {key: 1}, in dictionary `where`
// (0 the root, 1 the snapshot, 2 the item, 3 the representation), or, for
// 4, in a dictionary under a key that no record reads.
Bytes withExtraEntry(const std::function<Ref(PropertyListBuilder&)>& makeKey, int where) {
  PropertyListBuilder b;
  const Ref one = b.integer(1);
  // Calls makeKey only for the chosen level, so the other dictionaries stay as they would be in a
  // valid file.
  const auto extra = [&](int level) {
    return level == where ? std::vector<std::pair<Ref, Ref>>{{makeKey(b), one}} : std::vector<std::pair<Ref, Ref>>{};
  };
  const auto with = [&](std::vector<std::pair<Ref, Ref>> entries, int level) {
    // The extra entry goes after the regular ones. A reader that stopped looking once it had found
    // its keys would miss it.
    for (auto& entry : extra(level)) entries.push_back(entry);
    return b.dictionary(std::move(entries));
  };
  // Built from the inside out, since a dictionary needs the references of its contents. The
  // numbers passed to with are the levels that where selects.
  const Ref representation = with({{b.ascii("type"), b.ascii("t")}, {b.ascii("data"), b.data({1})}}, 3);
  const Ref item = with({{b.ascii("representations"), b.array({representation})}}, 2);
  const Ref zero = b.integer(0);
  // The dictionary under unread is always present and is empty unless where is 4.
  const Ref snapshot = with({{b.ascii("sourceChangeCount"), zero},
                             {b.ascii("items"), b.array({item})},
                             {b.ascii("typeCount"), zero},
                             {b.ascii("byteCount"), zero},
                             {b.ascii("unread"), with({}, 4)}},
                            1);
  return b.build(with({{b.ascii("snapshot"), snapshot}}, 0));
}

TEST_P(BadKey, IsRefusedInEveryDictionaryARecordReads) {
  // Indexed by where: the path names the dictionary that holds the bad key, not the key itself.
  const char* const paths[] = {"", "snapshot", "snapshot.items[0]", "snapshot.items[0].representations[0]"};
  for (int where = 0; where < 4; ++where) {
    EXPECT_EQ(decodeOutcome(withExtraEntry(GetParam().key, where)), errorOutcome("dataCorrupted", paths[where]))
        << paths[where];
  }
}

TEST_P(BadKey, IsLeftUnreadUnderAKeyNoRecordReads) {
  // The response entry appears when decoding succeeded, so this shows that the same key does no
  // harm one level below an unread one.
  EXPECT_TRUE(decodeOutcome(withExtraEntry(GetParam().key, 4)).contains("response"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadKey,
    ::testing::Values(BadKeyCase{"NonAsciiByteInAnAsciiString",
                                 [](PropertyListBuilder& b) { return b.ascii("caf\xE9"); }},
                      BadKeyCase{"UnpairedHighSurrogate", [](PropertyListBuilder& b) { return b.utf16(u"\xD83Dz"); }},
                      BadKeyCase{"LoneLowSurrogate", [](PropertyListBuilder& b) { return b.utf16(u"type\xDE00"); }},
                      BadKeyCase{"IntegerKey", [](PropertyListBuilder& b) { return b.integer(3); }},
                      BadKeyCase{"NullKey", [](PropertyListBuilder& b) { return b.null(); }},
                      BadKeyCase{"DataKey",
                                 [](PropertyListBuilder& b) {
                                   // The bytes spell type, but the object is data. It must be
                                   // refused by its kind and not matched as the key.
                                   return b.data({'t', 'y', 'p', 'e'});
                                 }},
                      BadKeyCase{"ArrayKey", [](PropertyListBuilder& b) { return b.array({}); }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HostileFiles, WellFormedKeysNoRecordReadsAreAccepted) {
  // One key needs UTF-16 because of its accent, the other is a proper surrogate pair. They mark
  // the limit of the rule above: being unknown or not ASCII is no reason for refusal.
  for (const std::u16string_view key : {std::u16string_view(u"caf\u00E9"), std::u16string_view(u"\xD83D\xDE00")}) {
    EXPECT_TRUE(
        decodeOutcome(withExtraEntry([key](PropertyListBuilder& b) { return b.utf16(key); }, 3)).contains("response"));
  }
}

TEST(HostileFiles, JunkUnderUnreadKeysCannotFailTheDecode) {
  using Make = std::function<Ref(PropertyListBuilder&)>;
  // Most of these would fail a decode if they were read, so a success shows that they were passed
  // over.
  const std::vector<std::pair<const char*, Make>> junk = {
      {"deep nesting",
       [](PropertyListBuilder& b) {
         Ref value = b.array({});
         // 100,000 arrays are far beyond what recursion could follow, so even a walk that merely
         // skipped the value by visiting its contents would be noticed.
         for (int i = 0; i < 100000; ++i) value = b.array({value});
         return value;
       }},
      {"a cycle",
       [](PropertyListBuilder& b) {
         const Ref a = b.placeholder();
         // An array whose single element is itself; visiting it would not end.
         b.fillArray(a, {a});
         return a;
       }},
      {"a reference past the last object", [](PropertyListBuilder& b) { return b.array({0xFFFFFF}); }},
      {"a dangling reference", [](PropertyListBuilder&) { return Ref{0xFFFFFF}; }},
      {"an unknown marker", [](PropertyListBuilder& b) { return b.raw({0x70}); }},
      {"a huge count",
       [](PropertyListBuilder& b) {
         return b.raw({0x4F, 0x13, 0x7F, 0, 0, 0, 0, 0, 0, 0});
       }},
      {"bad text", [](PropertyListBuilder& b) { return b.utf16(u"\xD800"); }},
      {"an integer too wide", [](PropertyListBuilder& b) { return b.integer128(1, 0); }},
      {"kinds no record reads",
       [](PropertyListBuilder& b) {
         return b.set({b.real(1.5), b.boolean(true), b.raw({0x80, 7})});
       }},
  };
  for (const auto& [name, make] : junk) {
    PropertyListBuilder b;
    const Ref value = make(b);
    // The junk stands between type and data, so data has to be found although the entry before it
    // cannot be read.
    const Ref representation =
        b.dictionary({{b.ascii("type"), b.ascii("t")}, {b.ascii("junk"), value}, {b.ascii("data"), b.data({1})}});
    const Ref zero = b.integer(0);
    // The key Items differs from items only in its first letter, so a lookup that ignored case
    // would run into the junk.
    const Ref snapshot = b.dictionary(
        {{b.ascii("sourceChangeCount"), zero},
         {b.ascii("items"), b.array({b.dictionary({{b.ascii("representations"), b.array({representation})}})})},
         {b.ascii("Items"), value},
         {b.ascii("typeCount"), zero},
         {b.ascii("byteCount"), zero}});
    const Ref root = b.dictionary({{b.ascii("junk"), value}, {b.ascii("snapshot"), snapshot}});
    // The nested row makes more than 100,000 objects and two rows refer to 0xFFFFFF, which needs
    // three bytes, so references of one or two bytes would not do here.
    const auto outcome = decodeOutcome(b.build(root, {0, 4, 0, {}, {}, {}}));
    EXPECT_TRUE(outcome.contains("response")) << name << ": " << outcome.dump();
  }
}

}  // namespace
}  // namespace vesk
