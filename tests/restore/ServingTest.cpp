// The restored selection at the protocol level, through a requestor of our
// own: TARGETS, TIMESTAMP, MULTIPLE, refusals, and incremental transfers to
// several requestors at once, one of which stalls or vanishes, and a MULTIPLE
// of thousands of pairs that holds up no other requestor.

#include <gtest/gtest.h>

#include <cstring>

#include "Pattern.h"
#include "RestoreFixture.h"
#include "X11Requestor.h"

namespace vesk::testing {
namespace {

// Speaks the selection protocol to a running restore and checks each answer's property type,
// format and bytes. Tests restore a snapshot first, then convert a target into a named property,
// which is either answered there or refused with XCB_ATOM_NONE. Large data arrives by INCR, chunk
// by chunk as the requestor takes them, and several tests stop halfway to see that others are
// still served. The later fixtures do the same while a long MULTIPLE is running, and at the bound
// on its number of pairs.
std::vector<xcb_atom_t> atomsOf(const X11Requestor::Property& property) {
  std::vector<xcb_atom_t> atoms(property.value.size() / 4);
  std::memcpy(atoms.data(), property.value.data(), atoms.size() * 4);
  return atoms;
}

// Larger than the largest request Xvfb takes (16 MiB), so it goes by INCR.
Bytes largeData() { return patternBytes(0, 20u << 20); }

// Every requestor here is honest, so none may be dropped as stalled: the
// restore they read from waits a minute, not the shipped five seconds, for
// the next step of a requestor. Otherwise a test process starved of the CPU
// for five seconds between two chunks (an instrumented build on a busy
// machine) loses its transfer, and then waits in vain for the next chunk.
class ServingTest : public RestoreTest {
 protected:
  ServingTest() { restoreProgram_ = VESK_PATIENT_RESTORE_PATH; }

  // Connects to the server that the base class holds, which is therefore constructed first.
  X11Requestor requestor_{server_.display()};
};

TEST_F(ServingTest, TargetsListsTheTypesInOrderThenTheProtocolTargets) {
  restoreSnapshot(
      snapshotOf({{{"text/html", bytesOf("<b>")}, {"UTF8_STRING", bytesOf("b")}, {"text/html", bytesOf("<i>")}}}));
  // convert gives the property that holds the answer, or XCB_ATOM_NONE if the owner refused.
  const xcb_atom_t property = requestor_.convert("TARGETS", "VESK_TARGETS");
  ASSERT_EQ(property, requestor_.atom("VESK_TARGETS"));
  const auto targets = requestor_.read(property, true);
  EXPECT_EQ(targets.type, XCB_ATOM_ATOM);
  EXPECT_EQ(targets.format, 32);
  std::vector<std::string> names;
  for (const xcb_atom_t atom : atomsOf(targets)) names.push_back(requestor_.atomName(atom));
  // text/html stays listed twice, so that a save of this clipboard finds the same types in the
  // same order.
  EXPECT_EQ(names,
            (std::vector<std::string>{"text/html", "UTF8_STRING", "text/html", "TARGETS", "TIMESTAMP", "MULTIPLE"}));
}

TEST_F(ServingTest, TypesAreServedAsEightBitDataOfTheirOwnType) {
  restoreSnapshot(snapshotOf({{{"application/x-bytes", Bytes{0, 1, 0, 255}}}}));
  const xcb_atom_t property = requestor_.convert("application/x-bytes", "VESK_DATA");
  ASSERT_NE(property, XCB_ATOM_NONE);
  const auto data = requestor_.read(property, true);
  EXPECT_EQ(data.type, requestor_.atom("application/x-bytes"));
  EXPECT_EQ(data.format, 8);
  // The zero bytes at the start and in the middle would cut the value short if it were handled as
  // a C string.
  EXPECT_TRUE(data.value == (Bytes{0, 1, 0, 255}));
}

TEST_F(ServingTest, TimestampIsTheServerTimeTheSelectionWasTakenAt) {
  // Both bounds come from the X server's clock, the one the selection's time is measured by; the
  // local clock could not be compared with it.
  const xcb_timestamp_t before = requestor_.serverTime();
  restoreSnapshot(snapshotOf({{{"UTF8_STRING", bytesOf("x")}}}));
  const xcb_timestamp_t after = requestor_.serverTime();
  const xcb_atom_t property = requestor_.convert("TIMESTAMP", "VESK_TIME");
  ASSERT_NE(property, XCB_ATOM_NONE);
  const auto time = requestor_.read(property, true);
  EXPECT_EQ(time.type, XCB_ATOM_INTEGER);
  // Exactly the four bytes copied below, so memcpy stays within the value.
  ASSERT_EQ(time.value.size(), 4u);
  std::uint32_t taken = 0;
  std::memcpy(&taken, time.value.data(), 4);
  EXPECT_LE(before, taken);
  EXPECT_LE(taken, after);
}

TEST_F(ServingTest, TargetsNotOfferedAreRefused) {
  restoreSnapshot(snapshotOf({{{"UTF8_STRING", bytesOf("x")}}}));
  // UTF8_STRING alone does not bring text/plain or STRING with it: only types in the snapshot are
  // offered. The other names belong to protocols, but TARGETS does not list them here.
  for (const std::string target : {"text/plain", "STRING", "DELETE", "INSERT_SELECTION", "SAVE_TARGETS", "INCR"}) {
    EXPECT_EQ(requestor_.convert(target, "VESK_DATA"), XCB_ATOM_NONE) << target;
  }
}

TEST_F(ServingTest, MultipleConvertsEveryPairAndMarksTheRefusedOnes) {
  const Bytes large = largeData();
  restoreSnapshot(snapshotOf({{{"UTF8_STRING", bytesOf("text")}, {"image/png", large}}}));
  const xcb_atom_t text = requestor_.atom("VESK_TEXT");
  const xcb_atom_t unknown = requestor_.atom("VESK_UNKNOWN");
  const xcb_atom_t targets = requestor_.atom("VESK_TARGETS");
  const xcb_atom_t image = requestor_.atom("VESK_IMAGE");
  const xcb_atom_t pairs = requestor_.atom("VESK_PAIRS");
  // The list has to be in place before the request, since MULTIPLE reads its targets and
  // properties from it, two atoms to a pair.
  requestor_.write(pairs, requestor_.atom("ATOM_PAIR"), 32,
                   {requestor_.atom("UTF8_STRING"), text, requestor_.atom("text/unknown"), unknown,
                    requestor_.atom("TARGETS"), targets, requestor_.atom("image/png"), image});
  // One refused pair does not refuse the whole request.
  ASSERT_EQ(requestor_.convert("MULTIPLE", "VESK_PAIRS"), pairs);

  // The owner writes the list back with the property of a refused pair set to None; here that is
  // the fourth atom, where VESK_UNKNOWN stood.
  const auto answered = requestor_.read(pairs, true);
  EXPECT_EQ(answered.type, requestor_.atom("ATOM_PAIR"));
  EXPECT_EQ(atomsOf(answered), (std::vector<xcb_atom_t>{
                                   requestor_.atom("UTF8_STRING"), text, requestor_.atom("text/unknown"), XCB_ATOM_NONE,
                                   requestor_.atom("TARGETS"), targets, requestor_.atom("image/png"), image}));
  EXPECT_TRUE(requestor_.read(text, true).value == bytesOf("text"));
  // Two types and the three protocol targets.
  EXPECT_EQ(atomsOf(requestor_.read(targets, true)).size(), 5u);
  // The large one is an incremental transfer of its own.
  EXPECT_EQ(requestor_.read(image, false).type, requestor_.atom("INCR"));
  EXPECT_TRUE(requestor_.readIncremental(image) == large);
}

TEST_F(ServingTest, TwoRequestorsTakeTheirIncrementalTransfersSideBySide) {
  const Bytes large = largeData();
  restoreSnapshot(snapshotOf({{{"image/png", large}}}));
  // A connection of its own, so that the first requestor can stall without holding this one up.
  X11Requestor second(server_.display());

  // The first takes one chunk and holds the rest; the second takes all.
  const xcb_atom_t first = requestor_.convert("image/png", "VESK_IMAGE");
  ASSERT_NE(first, XCB_ATOM_NONE);
  // Deleting the announcing property is what asks an INCR owner for the first chunk, so the
  // announcement is looked at before take.
  const auto announcement = requestor_.read(first, false);
  ASSERT_EQ(announcement.type, requestor_.atom("INCR"));
  ASSERT_EQ(announcement.value.size(), 4u);
  std::uint32_t announced = 0;
  std::memcpy(&announced, announcement.value.data(), 4);
  // The protocol lets the announced size be a lower bound; the restore gives the exact one,
  // 20971520 bytes.
  EXPECT_EQ(announced, large.size());
  requestor_.take(first);
  Bytes received = requestor_.awaitChunk(first);
  // An empty chunk would be the end of the transfer.
  ASSERT_FALSE(received.empty());
  // Less than the whole has come, so the first transfer is still open while the second runs from
  // start to end.
  ASSERT_LT(received.size(), large.size());

  // The same property name as the first requestor's; properties belong to a window, so the two
  // transfers stay apart.
  const xcb_atom_t other = second.convert("image/png", "VESK_IMAGE");
  ASSERT_NE(other, XCB_ATOM_NONE);
  EXPECT_TRUE(second.readIncremental(other) == large);

  // Carries on where the first chunk ended; a chunk lost or sent twice meanwhile would make the
  // joined bytes differ.
  const Bytes rest = requestor_.readIncremental(first);
  received.insert(received.end(), rest.begin(), rest.end());
  EXPECT_TRUE(received == large);
}

TEST_F(ServingTest, ARequestorThatVanishesMidTransferDisturbsNoOne) {
  const Bytes large = largeData();
  restoreSnapshot(snapshotOf({{{"image/png", large}, {"UTF8_STRING", bytesOf("still here")}}}));
  const xcb_atom_t property = requestor_.convert("image/png", "VESK_IMAGE");
  ASSERT_NE(property, XCB_ATOM_NONE);
  requestor_.take(property);
  // A chunk has arrived, so the requestor disappears in the middle of the transfer and not before
  // it.
  ASSERT_FALSE(requestor_.awaitChunk(property).empty());
  requestor_.vanish();

  X11Requestor next(server_.display());
  const xcb_atom_t again = next.convert("image/png", "VESK_IMAGE");
  ASSERT_NE(again, XCB_ATOM_NONE);
  EXPECT_TRUE(next.readIncremental(again) == large);
  EXPECT_TRUE(next.read(next.convert("UTF8_STRING", "VESK_TEXT"), true).value == bytesOf("still here"));
}

TEST_F(ServingTest, ATransferBegunBeforeAnotherClientTookTheClipboardIsFinishedThenTheRestoreEnds) {
  const Bytes large = largeData();
  restoreSnapshot(snapshotOf({{{"image/png", large}}}));
  // Noted while the restore still owns the clipboard; after startXclip this would give xclip's
  // window.
  const xcb_window_t owner = client_.selectionOwner("CLIPBOARD");
  X11Requestor watcher(server_.display());
  // Asked for before anything can end the restore, since the server reports a destruction only to
  // clients already watching.
  watcher.watchDestruction(owner);
  const xcb_atom_t property = requestor_.convert("image/png", "VESK_IMAGE");
  ASSERT_NE(property, XCB_ATOM_NONE);
  requestor_.take(property);
  Bytes received = requestor_.awaitChunk(property);

  // Takes the clipboard away with one chunk delivered and the rest outstanding.
  const auto xclip = startXclip(bytesOf("new owner"));
  const Bytes rest = requestor_.readIncremental(property);
  received.insert(received.end(), rest.begin(), rest.end());
  EXPECT_TRUE(received == large);
  // The restore's window goes away only after the last chunk; waiting for it earlier would wait
  // for a transfer that nobody is reading.
  watcher.awaitDestruction(owner);
}

// A requestor that takes no chunk within the answer timeout is dropped, and
// the owner stops watching its window; the next requestor is served whole.
// Once with the shipped restore (5 s), once with the tests' copy that waits
// 500 ms.
struct StallCase {
  std::string name;
  std::string restore;
};
void PrintTo(const StallCase& tested, std::ostream* out) { *out << tested.name; }

class StalledRequestorTest : public ServingTest, public ::testing::WithParamInterface<StallCase> {
 protected:
  StalledRequestorTest() { restoreProgram_ = GetParam().restore; }
};

TEST_P(StalledRequestorTest, ARequestorThatTakesNoChunkInTimeIsDroppedAndTheNextIsServed) {
  const Bytes large = largeData();
  restoreSnapshot(snapshotOf({{{"image/png", large}}}));
  const xcb_atom_t property = requestor_.convert("image/png", "VESK_IMAGE");
  ASSERT_NE(property, XCB_ATOM_NONE);
  requestor_.take(property);
  ASSERT_FALSE(requestor_.awaitChunk(property).empty());

  // Taking no more: the owner watches our window while the transfer lasts.
  requestor_.awaitUnwatched(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  requestor_.take(property);
  X11Requestor next(server_.display());
  const xcb_atom_t again = next.convert("image/png", "VESK_IMAGE");
  ASSERT_NE(again, XCB_ATOM_NONE);
  EXPECT_TRUE(next.readIncremental(again) == large);
  EXPECT_FALSE(requestor_.hasNewValue(property)) << "the dropped transfer went on";
}

INSTANTIATE_TEST_SUITE_P(Restores, StalledRequestorTest,
                         ::testing::Values(StallCase{"Shipped", VESK_RESTORE_PATH},
                                           StallCase{"ShortTimeoutCopy", VESK_SHORT_TIMEOUT_RESTORE_PATH}),
                         CaseName{});

// A MULTIPLE of thousands of pairs: most of a type just small enough for one
// property, taking turns over a few properties (hundreds of megabytes to
// write in all), every 100th of a type that goes by INCR, into a property of
// its own, and one the owner refuses.
struct Flood {
  static constexpr std::size_t kPairs = 1500;
  static constexpr std::size_t kTurns = 8;  // properties the slice type takes turns over

  // One property for each pair, because these transfers are open at the same time and would
  // overwrite each other in a shared one.
  static std::string incrProperty(std::size_t pair) { return "VESK_INCR_" + std::to_string(pair); }
  // Pairs 7, 107 and so on to 1407: 15 of the 1500.
  static bool isIncr(std::size_t pair) { return pair % 100 == 7; }
  // 1000 % 100 is 0, so this pair is not an INCR one and does reach the refused branch.
  static constexpr std::size_t kRefused = 1000;

  // The same requestor gets the same atoms each time, so a test can build the list again and
  // compare it with the answer.
  explicit Flood(X11Requestor& requestor) {
    for (std::size_t pair = 0; pair < kPairs; ++pair) {
      if (isIncr(pair)) {
        items.insert(items.end(), {requestor.atom("image/png"), requestor.atom(incrProperty(pair))});
      } else if (pair == kRefused) {
        items.insert(items.end(), {requestor.atom("text/unknown"), requestor.atom("VESK_REFUSED")});
      } else {
        // Pairs 0, 8 and 16 share VESK_SLICE_0. Some 1484 pairs of 256000 bytes come to about 380
        // MB written, yet only eight such properties exist at a time.
        items.insert(items.end(),
                     {requestor.atom("text/x-slice"), requestor.atom("VESK_SLICE_" + std::to_string(pair % kTurns))});
      }
    }
  }
  // Flat: pair n has its target at 2n and its property at 2n + 1.
  std::vector<std::uint32_t> items;
};

// SetUp leaves a long MULTIPLE running when the test body starts, and both tests depend on that:
// they bring in a second requestor, or drop the first, before the answer has come.
class MultipleFloodTest : public ServingTest {
 protected:
  void SetUp() override {
    restoreSnapshot(snapshotOf({{{"text/x-slice", slice_}, {"image/png", large_}, {"UTF8_STRING", bytesOf("for B")}}}));
    requestor_.write(pairs_, requestor_.atom("ATOM_PAIR"), 32, Flood(requestor_).items);
    // Sends the request without waiting for the answer, as convert would; awaitAnswer collects it
    // later.
    requestor_.requestConversion("MULTIPLE", "VESK_PAIRS");
    // The first pair is converted: the MULTIPLE is underway.
    requestor_.awaitNewValue(requestor_.atom("VESK_SLICE_0"));
  }

  // Just under the largest property (256 KiB), so that every pair writes it whole.
  const Bytes slice_ = patternBytes(7, 250u << 10);
  const Bytes large_ = largeData();
  // Needs requestor_, which the base class has already built.
  const xcb_atom_t pairs_ = requestor_.atom("VESK_PAIRS");
  X11Requestor other_{server_.display()};
};

TEST_F(MultipleFloodTest, AnotherRequestorIsAnsweredFirstAndEveryPairStillArrives) {
  const xcb_atom_t text = other_.convert("UTF8_STRING", "VESK_TEXT");
  ASSERT_EQ(text, other_.atom("VESK_TEXT"));
  EXPECT_TRUE(other_.read(text, true).value == bytesOf("for B"));
  // Has to be checked before awaitAnswer, and shows that the owner took the other request in
  // between pairs.
  EXPECT_FALSE(requestor_.answered()) << "the MULTIPLE was answered before the other request";

  ASSERT_EQ(requestor_.awaitAnswer(), pairs_);
  std::vector<std::uint32_t> expected = Flood(requestor_).items;
  // Index 2001, the property of pair 1000, is the one atom that the answer changes.
  expected[2 * Flood::kRefused + 1] = XCB_ATOM_NONE;
  const auto answered = requestor_.read(pairs_, true);
  EXPECT_EQ(answered.type, requestor_.atom("ATOM_PAIR"));
  EXPECT_EQ(atomsOf(answered), expected);
  for (std::size_t turn = 0; turn < Flood::kTurns; ++turn) {
    const auto data = requestor_.read(requestor_.atom("VESK_SLICE_" + std::to_string(turn)), true);
    EXPECT_EQ(data.type, requestor_.atom("text/x-slice"));
    // Each property was written about 185 times, so a value of exactly one slice shows that every
    // write replaced the one before.
    EXPECT_TRUE(data.value == slice_) << turn;
  }
  // The first INCR pair, one from the middle and the last, 1500 - 93 = 1407.
  for (const std::size_t pair : {std::size_t{7}, std::size_t{707}, Flood::kPairs - 93}) {
    // Stops the test if a change of kPairs makes the last number an ordinary pair.
    ASSERT_TRUE(Flood::isIncr(pair));
    const xcb_atom_t property = requestor_.atom(Flood::incrProperty(pair));
    EXPECT_EQ(requestor_.read(property, false).type, requestor_.atom("INCR"));
    EXPECT_TRUE(requestor_.readIncremental(property) == large_) << pair;
  }
}

TEST_F(MultipleFloodTest, ARequestorThatVanishesMidMultipleDisturbsNoOne) {
  // Leaves hundreds of pairs to be written to a window that is gone; the owner has to survive
  // those errors and go on serving.
  requestor_.vanish();
  const xcb_atom_t text = other_.convert("UTF8_STRING", "VESK_TEXT");
  ASSERT_NE(text, XCB_ATOM_NONE);
  EXPECT_TRUE(other_.read(text, true).value == bytesOf("for B"));
  const xcb_atom_t image = other_.convert("image/png", "VESK_IMAGE");
  ASSERT_NE(image, XCB_ATOM_NONE);
  EXPECT_TRUE(other_.readIncremental(image) == large_);
}

struct PairBoundCase {
  std::string name;
  std::size_t pairs;
  // Whether the MULTIPLE is answered, or refused as a whole.
  bool converted;
};
void PrintTo(const PairBoundCase& tested, std::ostream* out) { *out << tested.name; }

class PairBoundTest : public ServingTest, public ::testing::WithParamInterface<PairBoundCase> {};

TEST_P(PairBoundTest, AMultipleOfMorePairsThanTheBoundIsRefusedAndServingGoesOn) {
  restoreSnapshot(snapshotOf({{{"UTF8_STRING", bytesOf("text")}}}));
  std::vector<std::uint32_t> items;
  for (std::size_t pair = 0; pair < GetParam().pairs; ++pair) {
    // Four properties in turn are enough, because the bound counts pairs and not properties; pair
    // 3 is the first to write VESK_TEXT_3.
    items.insert(items.end(),
                 {requestor_.atom("UTF8_STRING"), requestor_.atom("VESK_TEXT_" + std::to_string(pair % 4))});
  }
  const xcb_atom_t pairs = requestor_.atom("VESK_PAIRS");
  requestor_.write(pairs, requestor_.atom("ATOM_PAIR"), 32, items);
  const xcb_atom_t answer = requestor_.convert("MULTIPLE", "VESK_PAIRS");
  if (GetParam().converted) {
    ASSERT_EQ(answer, pairs);
    EXPECT_TRUE(requestor_.read(requestor_.atom("VESK_TEXT_3"), true).value == bytesOf("text"));
  } else {
    // Refused outright: the owner does not convert the first 4096 pairs and drop the rest.
    EXPECT_EQ(answer, xcb_atom_t{XCB_ATOM_NONE});
  }

  // Asked after the refusal too, to show that the restore is still running and still owns the
  // clipboard.
  X11Requestor other(server_.display());
  EXPECT_TRUE(other.read(other.convert("UTF8_STRING", "VESK_TEXT"), true).value == bytesOf("text"));
}

// 4096 pairs are the most that is converted and 4097 the first number refused, so the two cases
// pin the bound from both sides.
INSTANTIATE_TEST_SUITE_P(Bound, PairBoundTest,
                         ::testing::Values(PairBoundCase{"AtTheBound", 4096, true},
                                           PairBoundCase{"OneBeyond", 4097, false},
                                           PairBoundCase{"FarBeyond", 100000, false}),
                         CaseName{});

}  // namespace
}  // namespace vesk::testing
