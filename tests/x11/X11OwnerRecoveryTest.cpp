// A read the helper stops early must leave the owner able to serve. X11 has
// no way to cancel a chunked (INCR) transfer, and an owner left waiting for
// the next deletion (xclip waits for good) serves nobody else: so a transfer
// refused for its size is taken to its end and thrown away, never held.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "Pattern.h"
#include "X11HelperFixture.h"

namespace vesk::testing {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Lines of ASCII text, `size` bytes in all: text every toolkit serves as it is.
Bytes largeText(std::size_t size) {
  Bytes text;
  text.reserve(size + 64);
  char line[64];
  for (unsigned number = 0; text.size() < size; ++number) {
    const int length = std::snprintf(line, sizeof line, "line %08u of a clipboard too large to keep\n", number);
    text.insert(text.end(), line, line + length);
  }
  text.resize(size);
  return text;
}

// What one reading of the scripted owner's output shows.
struct OwnerLog {
  std::vector<std::string> requests;  // "request TARGET" lines, in order
  std::vector<std::string> finished;  // "finished TARGET" lines: INCR transfers taken to their end
};

OwnerLog logOf(ScriptedOwner& owner) {
  OwnerLog log;
  for (const std::string& line : owner.process->linesSoFar()) {
    if (line.rfind("request ", 0) == 0) log.requests.push_back(line.substr(8));
    if (line.rfind("finished ", 0) == 0) log.finished.push_back(line.substr(9));
  }
  return log;
}

struct DrainCase {
  const char* name;
  std::vector<std::string> owner;  // the scripted owner's arguments after --selection CLIPBOARD
  std::int64_t limit;
  std::vector<std::string> extraArguments;
  const char* failure;                // nullptr: a snapshot of `a` alone, "1"
  std::vector<std::string> finished;  // the transfers the owner saw to their end
  std::vector<std::string> requests;  // everything the owner is asked, in order
};

void PrintTo(const DrainCase& tested, std::ostream* out) { *out << tested.name; }

class X11DrainTest : public X11HelperTest, public ::testing::WithParamInterface<DrainCase> {};

const std::vector<std::string> kReadOfA{"TARGETS", "TIMESTAMP", "TARGETS", "TARGETS", "a"};

TEST_P(X11DrainTest, RefusedTransferIsTakenToItsEnd) {
  const DrainCase& c = GetParam();
  std::vector<std::string> arguments{"--selection", "CLIPBOARD"};
  arguments.insert(arguments.end(), c.owner.begin(), c.owner.end());
  ScriptedOwner owner = startOwner(arguments);

  const HelperOutcome outcome = capture("CLIPBOARD", {1, 4, c.limit}, c.extraArguments);

  if (c.failure != nullptr) {
    EXPECT_EQ(outcome.file, failureFile(c.failure));
  } else {
    EXPECT_TRUE(sameFile(outcome.file, snapshotFile(runUniqueCountOf(outcome.file), {{{"a", bytesOf("1")}}})));
  }
  // The owner wrote the empty chunk that ends a transfer before saying so,
  // and the helper has waited for that chunk before going on or exiting.
  const OwnerLog log = logOf(owner);
  EXPECT_EQ(log.finished, c.finished);
  EXPECT_EQ(log.requests, c.requests);
}

INSTANTIATE_TEST_SUITE_P(Owners, X11DrainTest,
                         ::testing::Values(
                             // Refused on the announcement, before any chunk.
                             DrainCase{"AnnouncedOverTheLimit",
                                       {"--chunk", "262144", "a=incr:3145733", "b=text:2"},
                                       kMiB,
                                       {},
                                       "byte-limit",
                                       {"a"},
                                       kReadOfA},
                             // Refused inside a chunk read in part (300000-byte chunks, the limit
                             // falls in the fourth).
                             DrainCase{"UnannouncedOverTheLimitInsideAChunk",
                                       {"--chunk", "300000", "a=incr-unannounced:3000000", "b=text:2"},
                                       kMiB,
                                       {},
                                       "byte-limit",
                                       {"a"},
                                       kReadOfA},
                             // The only chunk is one byte over TIMESTAMP's room and was read
                             // whole, which deleted it and asked for the empty chunk that ends the
                             // transfer: that one may be there already and must be seen, not
                             // deleted unseen and waited for until the owner counts as stalled.
                             DrainCase{"ChunkReadWholeIsOneByteOverThenTheEnd",
                                       {"--chunk", "65", "TIMESTAMP=incr-unannounced:65", "a=text:1"},
                                       kMiB,
                                       {},
                                       nullptr,
                                       {"TIMESTAMP"},
                                       kReadOfA},
                             // A chunk read whole one byte over the limit, more chunks to come
                             // (65536-byte chunks, the third one over).
                             DrainCase{"ChunkReadWholeIsOneByteOverWithMoreToCome",
                                       {"--chunk", "65536", "a=incr-unannounced:1048576", "b=text:2"},
                                       196607,
                                       {},
                                       "byte-limit",
                                       {"a"},
                                       kReadOfA},
                             // The change count's TIMESTAMP request goes through the same reader:
                             // an owner that answers it with a large chunked answer is drained
                             // too, and the capture goes on.
                             DrainCase{"TimestampAnsweredWithLargeData",
                                       {"--chunk", "65536", "TIMESTAMP=incr:1048576", "a=text:1"},
                                       kMiB,
                                       {},
                                       nullptr,
                                       {"TIMESTAMP"},
                                       kReadOfA},
                             // An owner that stalls while being drained costs one answer timeout,
                             // the answer is still too long, and it is asked nothing more.
                             DrainCase{"OwnerStallsDuringTheDrain",
                                       {"--chunk", "65536", "a=incr-stall:1048576", "b=text:2"},
                                       1000,
                                       {},
                                       "byte-limit",
                                       {},
                                       kReadOfA},
                             // The run's deadline ends a slow drain: the refusal stands.
                             DrainCase{"RunDeadlineEndsTheDrain",
                                       {"--chunk", "65536", "--chunk-delay-ms", "2000", "a=incr:1048576", "b=text:2"},
                                       1000,
                                       {"--maximum-seconds", "3"},
                                       "byte-limit",
                                       {},
                                       kReadOfA}),
                         CaseName());

// Real owners holding 20 MB: after the helper refuses it for its size,
// another reader gets the owner's TARGETS and the whole data, and the helper
// held no more than the limit and its own few megabytes.
struct RecoveryCase {
  const char* name;
  const char* owner;  // "xclip", or a toolkit of toolkit_owner.py
  const char* type;   // what the owner serves and what is read back
};

void PrintTo(const RecoveryCase& tested, std::ostream* out) { *out << tested.name; }

class X11OwnerRecoveryTest : public X11HelperTest, public ::testing::WithParamInterface<RecoveryCase> {
 protected:
  // Starts the owner serving `content` and waits until the server has seen
  // it take CLIPBOARD.
  std::unique_ptr<BackgroundProcess> startOwnerOf(const RecoveryCase& c, const Bytes& content) {
    const std::string path = input_ / "content";
    writeFile(path, std::string(content.begin(), content.end()));
    if (std::string(c.owner) != "xclip") return startToolkitOwner(c.owner, "CLIPBOARD", "file:" + path);
    client_.watchSelection("CLIPBOARD");
    BackgroundOptions options;
    options.environment = {"DISPLAY=" + server_.display()};
    auto owner = std::make_unique<BackgroundProcess>(
        VESK_XCLIP_PATH, std::vector<std::string>{"-i", "-quiet", "-selection", "clipboard", "-t", c.type, path},
        options);
    if (!client_.awaitOwnerChange()) throw std::runtime_error("the owner took no selection");
    return owner;
  }

  // Another reader, bounded far beyond what serving 20 MB takes: only an
  // owner left stuck reaches the bound.
  ChildResult xclipOut(const std::string& target) {
    ChildOptions options;
    options.environment = {"DISPLAY=" + server_.display()};
    options.timeout = std::chrono::seconds(20);
    return runChild(VESK_XCLIP_PATH, {"-o", "-selection", "clipboard", "-t", target}, options);
  }

  TemporaryDirectory input_;
};

TEST_P(X11OwnerRecoveryTest, OwnerServesInFullAfterARefusal) {
  const RecoveryCase& c = GetParam();
  constexpr std::int64_t kLimit = 1000000;
  const Bytes content = std::string(c.owner) == "xclip" ? patternBytes(0, 20000000) : largeText(20000000);
  const auto owner = startOwnerOf(c, content);

  const HelperOutcome outcome = capture("CLIPBOARD", {1, 64, kLimit});
  EXPECT_EQ(outcome.file, failureFile("byte-limit"));
// A sanitized helper takes twice the bound for itself.
#if !defined(__SANITIZE_ADDRESS__)
  // Nothing of the refused rest is kept.
  EXPECT_LT(outcome.process.maxResidentKilobytes, (kLimit >> 10) + 16 * 1024);
#endif

  const ChildResult targets = xclipOut("TARGETS");
  ASSERT_FALSE(targets.timedOut) << "the owner no longer answers";
  ASSERT_EQ(targets.exitStatus, 0);
  std::vector<std::string> listed;
  std::istringstream lines(targets.out);
  for (std::string line; std::getline(lines, line);) listed.push_back(line);
  EXPECT_NE(std::find(listed.begin(), listed.end(), c.type), listed.end()) << targets.out;

  const ChildResult data = xclipOut(c.type);
  ASSERT_FALSE(data.timedOut) << "the owner no longer serves its data";
  ASSERT_EQ(data.exitStatus, 0);
  ASSERT_EQ(data.out.size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), data.out.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

INSTANTIATE_TEST_SUITE_P(Owners, X11OwnerRecoveryTest,
                         ::testing::Values(RecoveryCase{"Xclip", "xclip", "image/png"},
                                           RecoveryCase{"Gtk3", "gtk3", "UTF8_STRING"},
                                           RecoveryCase{"Qt5", "qt5", "UTF8_STRING"}),
                         CaseName());

}  // namespace
}  // namespace vesk::testing
