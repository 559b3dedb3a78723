#include "WaylandPipeTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "DataControlProtocol.h"
#include "posix/AnswerReservation.h"
#include "posix/FileDescriptor.h"
#include "posix/Pipe.h"
#include "WaylandConnection.h"

namespace vesk::platform::wayland {
namespace {

// The most read at once (a full pipe).
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The pipe holds the data at the start of its pages, and the kernel copies
// out of it at two thirds of its speed into memory that sits differently in
// a cache line (as the 16-byte-aligned blocks of malloc do). So the piece we
// read into starts a page.
constexpr std::align_val_t kPieceAlignment{4096};

struct PieceDeleter {
  void operator()(std::uint8_t* piece) const { ::operator delete(piece, kPieceAlignment); }
};
using Piece = std::unique_ptr<std::uint8_t, PieceDeleter>;

// Makes room for `wanted` more bytes where the first reservation fell short
// (address space was scarce), doubling the capacity but never beyond
// `limit`, so that memory follows what arrived and stays under the limit.
void makeRoom(Bytes& bytes, std::size_t wanted, std::size_t limit) {
  const std::size_t needed = bytes.size() + wanted;
  if (needed <= bytes.capacity()) return;
  Bytes larger;
  reserveForAnswer(larger, std::min(limit, std::max(needed, 2 * bytes.capacity())));
  larger.insert(larger.end(), bytes.begin(), bytes.end());
  bytes.swap(larger);
}

}  // namespace

OfferAnswer receiveOffer(WaylandConnection& connection, wl_proxy* offer, const std::string& mimeType,
                         std::int64_t budget) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  FileDescriptor readEnd(ends[0]);
  {
    FileDescriptor writeEnd(ends[1]);
    // Only our end is non-blocking: the owner gets the other as it is.
    makeNonBlockingPipeEnd(readEnd.get());
    receive(offer, mimeType.c_str(), writeEnd.get());
    // libwayland has duplicated the descriptor to send it; once it is sent,
    // the owner's copy is the only write end, and its closing is the end of
    // the data.
    connection.flush();
  }

  // One byte beyond the budget shows that the data does not fit.
  const std::size_t limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(budget, 0)) + 1, SIZE_MAX / 2));
  OfferAnswer answer{OfferAnswer::Status::present, {}};
  // Pages are taken only as data arrives, so the reservation costs nothing
  // for a small answer beyond address space, which `settle` gives back.
  reserveForUnknownAnswer(answer.bytes, limit, kPieceBytes);
  // Read into a piece of our own, then copy what came: growing the answer
  // itself to read into would clear bytes the read may never fill.
  const Piece piece(static_cast<std::uint8_t*>(::operator new(kPieceBytes, kPieceAlignment)));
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
    if (got == 0) {
      settle(answer.bytes);
      return answer;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return {};
    if (!connection.awaitReadable(readEnd.get(), deadline)) return {OfferAnswer::Status::stalled, {}};
  }
}

}  // namespace vesk::platform::wayland
