#include "HistoryRecorder.h"

#include <chrono>
#include <exception>
#include <new>
#include <ostream>
#include <utility>

#include "KeepOptions.h"

namespace vesk::keep {
namespace {

using Kind = ClipboardHistoryError::Kind;

// The store's messages begin with its path, which our line says already.
std::string reasonOf(const std::string& message, const std::string& path) {
  const std::string prefix = path + ": ";
  return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

}  // namespace

HistoryRecorder::HistoryRecorder(std::string path, history::Retention retention, std::ostream& err)
    : path_(std::move(path)), retention_(std::move(retention)), err_(err), writer_([this] { run(); }) {}

HistoryRecorder::~HistoryRecorder() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_.clear();
  }
  wake_.notify_one();
  writer_.join();
}

void HistoryRecorder::record(std::shared_ptr<const KeptItem> item, std::string_view selection) {
  // The time of the copy is when its capture ended, not when the writer
  // gets to it.
  Pending pending{std::move(item), std::string(selection), history::nowMilliseconds()};
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (pending_.size() >= kMostPendingRecordings) pending_.pop_front();
    pending_.push_back(std::move(pending));
  }
  wake_.notify_one();
}

void HistoryRecorder::run() {
  // Opened before any content comes, so that a store that cannot be used is
  // said when keeping starts.
  (void)open();
  for (;;) {
    Pending next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    write(next);
  }
}

HistoryRecorder::Opening HistoryRecorder::open() {
  if (store_) return Opening::open;
  if (path_.empty()) {
    if (!told_) {
      told_ = true;
      err_ << std::string(kCommand) +
                  ": cannot record the history: neither XDG_DATA_HOME nor HOME names a directory for it\n"
           << std::flush;
    }
    return Opening::failed;
  }
  try {
    // Stopping ends a wait for another program's lock at once.
    store_ = std::make_unique<history::HistoryStore>(path_, stopping_);
    return Opening::open;
  } catch (const ClipboardHistoryError& error) {
    tell(reasonOf(error.what(), path_));
    if (error.kind() == Kind::busy) return Opening::busy;
  } catch (const std::bad_alloc&) {
    tell("out of memory");
  } catch (const std::exception& error) {
    tell(error.what());
  }
  return Opening::failed;
}

void HistoryRecorder::write(const Pending& pending) {
  // A writer that holds the store longer than the store waits is waited for
  // again, until we stop; every other failure drops this content.
  for (;;) {
    const Opening opening = open();
    if (opening == Opening::busy && pause()) continue;
    if (opening != Opening::open) return;
    try {
      store_->record(pending.item->item(), pending.selection, pending.copiedAt, retention_);
      return;
    } catch (const ClipboardHistoryError& error) {
      tell(reasonOf(error.what(), path_));
      if (error.kind() == Kind::busy && pause()) continue;
      // A full disk leaves the store as it was: it is kept open for the next
      // content, which may fit. Anything else is opened again, and checked
      // again, next time.
      if (error.kind() != Kind::full && error.kind() != Kind::busy) store_.reset();
      return;
    } catch (const std::bad_alloc&) {
      tell("out of memory");
      return;
    } catch (const std::exception& error) {
      tell(error.what());
      store_.reset();
      return;
    }
  }
}

bool HistoryRecorder::pause() {
  // The store waited already; this keeps a lock it is refused at once (as
  // SQLite may refuse some) from turning the wait into a spin.
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_.load(); });
}

void HistoryRecorder::tell(const std::string& reason) {
  if (told_) return;
  told_ = true;
  // One write, so that the line is not broken by another thread's.
  err_ << std::string(kCommand) + ": cannot record the history in " + path_ + ": " + reason + "\n" << std::flush;
}

}  // namespace vesk::keep
