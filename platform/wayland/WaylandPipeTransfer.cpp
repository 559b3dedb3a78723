#include "WaylandPipeTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "WaylandConnection.h"
#include "posix/FileDescriptor.h"
#include "posix/HugePages.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace vesk::platform::wayland {
namespace {

// A larger pipe means fewer wake-ups for a large answer; where the system
// refuses, the default stays.
constexpr int kPipeBytes = 1 << 20;

// The most read at once (a full pipe), and the first capacity of the answer.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
constexpr std::size_t kFirstCapacity = std::size_t{64} << 10;

// Makes room for `wanted` more bytes, doubling the capacity but never beyond
// `limit`, so that memory follows what arrived and stays under the limit.
// The larger buffer is advised to take huge pages before anything is copied
// into it: the copy is what takes its pages.
void makeRoom(Bytes& bytes, std::size_t wanted, std::size_t limit) {
  const std::size_t needed = bytes.size() + wanted;
  if (needed <= bytes.capacity()) return;
  Bytes larger;
  larger.reserve(std::min(limit, std::max({needed, 2 * bytes.capacity(), kFirstCapacity})));
  adviseHugePages(larger.data(), larger.capacity());
  larger.insert(larger.end(), bytes.begin(), bytes.end());
  bytes.swap(larger);
}

}  // namespace

OfferAnswer receiveOffer(WaylandConnection& connection, zwlr_data_control_offer_v1* offer, const std::string& mimeType,
                         std::int64_t budget) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  FileDescriptor readEnd(ends[0]);
  {
    FileDescriptor writeEnd(ends[1]);
    // Only our end is non-blocking: the owner gets the other as it is.
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(readEnd.get(), F_SETPIPE_SZ, kPipeBytes);
    zwlr_data_control_offer_v1_receive(offer, mimeType.c_str(), writeEnd.get());
    // libwayland has duplicated the descriptor to send it; once it is sent,
    // the owner's copy is the only write end, and its closing is the end of
    // the data.
    connection.flush();
  }

  // One byte beyond the budget shows that the data does not fit.
  const std::size_t limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(budget, 0)) + 1, SIZE_MAX / 2));
  OfferAnswer answer{OfferAnswer::Status::present, {}};
  // Read into a piece of our own, then copy what came: growing the answer
  // itself to read into would clear bytes the read may never fill.
  const std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[kPieceBytes]);
  Deadline deadline = connection.answerDeadline();
  for (;;) {
    const std::size_t wanted = std::min(kPieceBytes, limit - answer.bytes.size());
    const ssize_t got = ::read(readEnd.get(), piece.get(), wanted);
    if (got > 0) {
      makeRoom(answer.bytes, static_cast<std::size_t>(got), limit);
      answer.bytes.insert(answer.bytes.end(), piece.get(), piece.get() + got);
      if (answer.bytes.size() >= limit) return {OfferAnswer::Status::overBudget, {}};
      deadline = connection.answerDeadline();
      continue;
    }
    if (got == 0) return answer;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return {};
    if (!connection.awaitReadable(readEnd.get(), deadline)) return {OfferAnswer::Status::stalled, {}};
  }
}

}  // namespace vesk::platform::wayland
