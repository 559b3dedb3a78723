// Readers of what the keeper serves are never left waiting when a new copy
// takes the clipboard from it: readers that have begun a large transfer
// (5,000,000 bytes, their first chunk taken) get every byte, one that stalls
// in the middle is dropped at the keeper's answer timeout without holding
// the others, and the new copy is kept as any other. On X11 the readers are
// the test's own requestors (each has taken its first INCR chunk when the
// copy comes); on a headless sway they are wl-paste (each has written its
// first line) and the hostile client's reader that stops reading.

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KeeperHarness.h"
#include "TestDesktop.h"
#include "X11Requestor.h"

namespace vesk::testing {
namespace {

using std::chrono::steady_clock;

constexpr std::size_t kSize = 5000000;
const std::string kNewCopy = "copied while the readers read";

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class KeeperReaderTestBase : public ::testing::Test {
 protected:
  explicit KeeperReaderTestBase(Backend backend)
      : desktop_(TestDesktop::start(backend)), keeper_(*desktop_), content_(numberedText(kSize)) {}

  // The keeper serves the content: copied, captured, its owner killed. Where
  // every reader is honest, the keeper is the patient copy, which no reader
  // starved of the CPU for a few seconds loses; a stalled reader is dropped
  // by the shipped keeper.
  void keepContent(bool stalledReader) {
    keeper_.start({}, stalledReader ? VESK_KEEP_PATH : VESK_PATIENT_KEEP_PATH);
    const int begun = keeper_.capturesBegun();
    auto copy = desktop_->startCopy(bytesOf(content_));
    ASSERT_TRUE(keeper_.awaitCaptureEnded(begun + 1));
    const std::size_t seen = desktop_->changes().size();
    TestDesktop::kill(*copy, SIGKILL);
    ASSERT_TRUE(awaitBroughtBack(*desktop_, seen));
  }

  // The new copy takes the clipboard from the keeper; returned once the
  // keeper has captured it.
  std::unique_ptr<BackgroundProcess> copyOverTheReaders() {
    copyBegun_ = keeper_.capturesBegun();
    return desktop_->startCopy(bytesOf(kNewCopy));
  }

  // The new copy is kept: captured, and back once its owner is killed.
  void expectNewCopyKept(BackgroundProcess& copy) {
    ASSERT_TRUE(keeper_.awaitCaptureEnded(copyBegun_ + 1)) << "the new copy was not captured";
    const std::size_t seen = desktop_->changes().size();
    TestDesktop::kill(copy, SIGKILL);
    ASSERT_TRUE(awaitBroughtBack(*desktop_, seen));
    EXPECT_EQ(desktop_->read("").out, kNewCopy);
    EXPECT_TRUE(keeper_.running());
  }

  std::unique_ptr<TestDesktop> desktop_;
  KeeperHarness keeper_;
  const std::string content_;
  int copyBegun_ = 0;
};

// -- X11 ----------------------------------------------------------------------

// A requestor in the middle of an INCR transfer of UTF8_STRING.
struct IncrReader {
  explicit IncrReader(const std::string& display) : requestor(display) {}

  // Asks, and takes the first chunk.
  void begin() {
    requestor.requestConversion("UTF8_STRING", "VESK_READ");
    property = requestor.awaitAnswer();
    ASSERT_NE(property, static_cast<xcb_atom_t>(XCB_ATOM_NONE)) << "the keeper refused UTF8_STRING";
    ASSERT_EQ(requestor.read(property, false).type, requestor.atom("INCR")) << "5,000,000 bytes come in chunks";
    takeChunk();
    ASSERT_FALSE(done || got.empty()) << "the first chunk was empty";
  }

  // Takes the next chunk (the last is empty).
  void takeChunk() {
    requestor.take(property);
    const Bytes chunk = requestor.awaitChunk(property);
    if (chunk.empty()) {
      requestor.take(property);
      done = true;
    }
    got.append(chunk.begin(), chunk.end());
  }

  X11Requestor requestor;
  xcb_atom_t property = XCB_ATOM_NONE;
  std::string got;
  bool done = false;
};

class X11KeeperReaderTest : public KeeperReaderTestBase {
 protected:
  X11KeeperReaderTest() : KeeperReaderTestBase(Backend::x11) {}

  std::string display() const { return desktop_->displayVariable().substr(std::string("DISPLAY=").size()); }

  // Takes a chunk for each reader in turn until all are done, so that none
  // waits on another's whole transfer.
  static void readToTheEnd(const std::vector<IncrReader*>& readers) {
    for (bool left = true; left;) {
      left = false;
      for (IncrReader* reader : readers) {
        if (reader->done) continue;
        reader->takeChunk();
        left = left || !reader->done;
      }
    }
  }
};

TEST_F(X11KeeperReaderTest, ReadersInTheMiddleOfATransferGetEveryByteWhenACopyTakesOver) {
  keepContent(false);
  IncrReader first(display());
  IncrReader second(display());
  first.begin();
  second.begin();
  auto copy = copyOverTheReaders();
  readToTheEnd({&first, &second});
  EXPECT_TRUE(first.got == content_) << "the first reader got " << first.got.size() << " bytes";
  EXPECT_TRUE(second.got == content_) << "the second reader got " << second.got.size() << " bytes";
  expectNewCopyKept(*copy);
}

TEST_F(X11KeeperReaderTest, AReaderThatStallsIsDroppedAndHoldsNoOneElse) {
  keepContent(true);
  IncrReader first(display());
  IncrReader second(display());
  IncrReader stalled(display());
  first.begin();
  stalled.begin();
  second.begin();
  auto copy = copyOverTheReaders();
  readToTheEnd({&first, &second});
  EXPECT_TRUE(first.got == content_) << "the first reader got " << first.got.size() << " bytes";
  EXPECT_TRUE(second.got == content_) << "the second reader got " << second.got.size() << " bytes";
  // Dropped at the keeper's answer timeout: it no longer watches our window.
  stalled.requestor.awaitUnwatched(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  expectNewCopyKept(*copy);
}

// -- A headless sway --------------------------------------------------------

// wl-paste reading the clipboard to its end in a thread of its own.
class PasteReader {
 public:
  explicit PasteReader(const TestDesktop& desktop)
      : paste_(VESK_WL_PASTE_PATH, {"--no-newline", "--type", "text/plain"},
               BackgroundOptions{{desktop.displayVariable(), "PATH=/usr/bin:/bin"}}),
        thread_([this] { drain(); }) {}
  ~PasteReader() { thread_.join(); }

  // Waits until it has written its first line.
  ::testing::AssertionResult awaitBegun() {
    if (eventually([&] { return begun_.load(); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wl-paste wrote nothing within 30 s";
  }

  // Waits until its output ended; what it wrote.
  std::string finish() {
    thread_.join();
    thread_ = std::thread([] {});
    return got_;
  }

 private:
  void drain() {
    while (const auto line = paste_.readLine()) {
      got_ += *line + "\n";
      begun_ = true;
    }
  }

  BackgroundProcess paste_;
  std::string got_;
  std::atomic<bool> begun_{false};
  std::thread thread_;
};

class WaylandKeeperReaderTest : public KeeperReaderTestBase {
 protected:
  WaylandKeeperReaderTest() : KeeperReaderTestBase(Backend::waylandWlr) {}
};

TEST_F(WaylandKeeperReaderTest, ReadersInTheMiddleOfATransferGetEveryByteWhenACopyTakesOver) {
  keepContent(false);
  PasteReader first(*desktop_);
  PasteReader second(*desktop_);
  ASSERT_TRUE(first.awaitBegun());
  ASSERT_TRUE(second.awaitBegun());
  auto copy = copyOverTheReaders();
  const std::string firstGot = first.finish();
  const std::string secondGot = second.finish();
  EXPECT_TRUE(firstGot == content_) << "the first reader got " << firstGot.size() << " bytes";
  EXPECT_TRUE(secondGot == content_) << "the second reader got " << secondGot.size() << " bytes";
  expectNewCopyKept(*copy);
}

TEST_F(WaylandKeeperReaderTest, AReaderThatStallsIsDroppedAndHoldsNoOneElse) {
  keepContent(true);
  BackgroundProcess stalled(VESK_KEEPER_WAYLAND_CLIENT_PATH, {"stall-reader", "text/plain"},
                            BackgroundOptions{{desktop_->displayVariable()}});
  ASSERT_EQ(stalled.readLine(), "began");
  PasteReader first(*desktop_);
  PasteReader second(*desktop_);
  ASSERT_TRUE(first.awaitBegun());
  ASSERT_TRUE(second.awaitBegun());
  auto copy = copyOverTheReaders();
  const std::string firstGot = first.finish();
  const std::string secondGot = second.finish();
  EXPECT_TRUE(firstGot == content_) << "the first reader got " << firstGot.size() << " bytes";
  EXPECT_TRUE(secondGot == content_) << "the second reader got " << secondGot.size() << " bytes";
  // Dropped at the keeper's answer timeout: its pipe is closed.
  EXPECT_EQ(stalled.readLine(), "dropped");
  expectNewCopyKept(*copy);
}

}  // namespace
}  // namespace vesk::testing
