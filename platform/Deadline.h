#pragma once

// Time limits shared by every backend, reading and owning alike: one clock,
// one deadline type, the one timeout for any single answer, and the one way
// of turning a deadline into what poll(2) waits for.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

namespace vesk::platform {

using Clock = std::chrono::steady_clock;

// A moment by which a wait must be over. Deadline::max() means no end.
using Deadline = Clock::time_point;

// How long any single answer may take, on every backend: the display
// server's reply to a request, the clipboard owner's answer to a request for
// data, a reader's taking of the next piece of what we serve, or the next
// piece of data once a transfer has started (any progress starts the wait
// anew). Five seconds, the selection timeout of Xt and Qt.
//
// Defined apart from everything that uses it (AnswerTimeout.cpp, the
// vesk_answer_timeout library), so that the tests can link the very same
// libraries into copies of the programs that wait less; the shipped programs
// take no option or variable that changes it.
extern const std::chrono::milliseconds kAnswerTimeout;

// `seconds` (never negative) from `start`, or no end when that is beyond
// what the clock can represent.
inline Deadline deadlineAfter(Clock::time_point start, std::int64_t seconds) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Deadline::max() - start);
  if (seconds >= room.count()) return Deadline::max();
  return start + std::chrono::seconds(seconds);
}

// The time left until `deadline` as poll(2) takes it: whole milliseconds
// rounded up, 0 once it has passed, at most INT_MAX (a wait for no end wakes
// once in 24 days, and waits again).
inline int pollTimeout(Deadline deadline) {
  // Compared before subtracting: the distance to a deadline long past (the
  // clock's minimum) does not fit the duration type.
  const Deadline now = Clock::now();
  if (deadline <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
}

}  // namespace vesk::platform
