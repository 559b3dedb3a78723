/*
 * Runs a clipboard owner in a thread and reports how it ended. retire() wakes that thread through
 * one eventfd. The thread answers through finished_ and the `ended` eventfd.
 */
#include "KeptServing.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace vesk::keep {

KeptServing::KeptServing(std::shared_ptr<const KeptItem> item, std::unique_ptr<platform::ClipboardOwner> owner,
                         int ended)
    : holder_(owner->holder()), item_(std::move(item)), retired_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!retired_) throw std::system_error(errno, std::generic_category(), "cannot serve what was kept");
  // Started last, once the members serve() uses are set and holder_ has been read from the owner.
  thread_ = std::thread([this, ended, served = std::move(owner)]() mutable { serve(std::move(served), ended); });
}

KeptServing::~KeptServing() {
  retire();
  thread_.join();
}

void KeptServing::retire() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(retired_.get(), &one, sizeof one);
}

void KeptServing::serve(std::unique_ptr<platform::ClipboardOwner> owner, int ended) {
  try {
    while (owner->serve(retired_.get()) == platform::ClipboardOwner::Ending::stopped) {
      // One read empties the counter (two retirements leave 2, both taken here); left readable, it
      // would stop the next serve() too.
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(retired_.get(), &count, sizeof count);
      owner->relinquish();
    }
  } catch (...) {
    // An exception leaving the thread's function would terminate the process.
    error_ = std::current_exception();
  }
  // Here, in this thread: it points into item_, which goes with this
  // object once the thread is joined.
  owner.reset();
  // Stored after error_ and before the write, so whoever the write wakes finds both.
  finished_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(ended, &one, sizeof one);
}

}  // namespace vesk::keep
