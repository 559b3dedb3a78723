// Waiting on a few descriptors at once, with real pipes: what is readable is
// named, a deadline that has passed gives nothing, and the wait's own
// descriptor stands for all of those added.

#include "posix/ReadinessWait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Deadline.h"
#include "posix/FileDescriptor.h"

namespace vesk::platform {
namespace {

// A safety net, never reached when the code is right: every wait below has
// something readable before it starts, or a deadline already passed.
constexpr std::chrono::seconds kSafety{60};

struct TestPipe {
  FileDescriptor read;
  FileDescriptor write;

  TestPipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read = FileDescriptor(ends[0]);
    write = FileDescriptor(ends[1]);
  }
  void put() const { EXPECT_EQ(::write(write.get(), "x", 1), 1); }
};

std::vector<int> sorted(std::vector<int> descriptors) {
  std::sort(descriptors.begin(), descriptors.end());
  return descriptors;
}

bool readableNow(int descriptor) {
  pollfd ready{descriptor, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

TEST(ReadinessWaitTest, ADeadlineThatHasPassedGivesNothingWhenNothingIsReadable) {
  const TestPipe first, second;
  ReadinessWait wait;
  wait.add(first.read.get());
  wait.add(second.read.get());
  EXPECT_TRUE(wait.wait(Clock::now()).empty());
  EXPECT_TRUE(wait.wait(Clock::now() - std::chrono::seconds(1)).empty());
  EXPECT_TRUE(wait.wait(Deadline::min()).empty());
}

TEST(ReadinessWaitTest, NamesOnlyTheDescriptorsThatAreReadable) {
  const TestPipe first, second, third;
  ReadinessWait wait;
  for (const TestPipe* pipe : {&first, &second, &third}) wait.add(pipe->read.get());

  second.put();
  EXPECT_EQ(wait.wait(Clock::now() + kSafety), std::vector<int>{second.read.get()})
      << "waited for the second pipe, written to, to be named alone";
  // Unread, it stays readable; a passed deadline still names it.
  EXPECT_EQ(wait.wait(Clock::now()), std::vector<int>{second.read.get()});

  third.put();
  EXPECT_EQ(sorted(wait.wait(Clock::now() + kSafety)), sorted({second.read.get(), third.read.get()}))
      << "waited for the second and third pipes, both written to";
}

TEST(ReadinessWaitTest, APipeWhoseWriterClosedIsReadable) {
  TestPipe closing;
  ReadinessWait wait;
  wait.add(closing.read.get());
  closing.write = FileDescriptor();
  EXPECT_EQ(wait.wait(Clock::now() + kSafety), std::vector<int>{closing.read.get()})
      << "waited for the pipe whose writer closed";
}

TEST(ReadinessWaitTest, ItsOwnDescriptorIsReadableWhileOneAddedIs) {
  const TestPipe pipe;
  ReadinessWait wait;
  wait.add(pipe.read.get());
  EXPECT_FALSE(readableNow(wait.descriptor()));
  pipe.put();
  EXPECT_TRUE(readableNow(wait.descriptor()));
  // A wait that stands for this one (as the keeper's owner serves until).
  ReadinessWait outer;
  outer.add(wait.descriptor());
  EXPECT_EQ(outer.wait(Clock::now() + kSafety), std::vector<int>{wait.descriptor()})
      << "waited for the inner wait's descriptor";
}

TEST(ReadinessWaitTest, ADescriptorThatIsNotOpenIsRefused) {
  ReadinessWait wait;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_THROW(wait.add(ends[0]), std::system_error);
}

}  // namespace
}  // namespace vesk::platform
