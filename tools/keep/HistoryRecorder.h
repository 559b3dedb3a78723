#pragma once

// The keeper's writer of the clipboard history (--history): every content
// kept is handed over as it is kept, and written into the store by a thread
// of its own, so that neither watching nor serving ever waits on the
// database. What is handed over is the kept item itself, shared and never
// changed: nothing is copied. A writer slower than the copies keeps only the
// newest few waiting; the older ones are dropped, since a newer copy matters
// more.
//
// A store that cannot be opened or written is said once, in one line on
// standard error, and keeping goes on: the next content tries again (an
// unopened store is opened again; one busy with another writer is waited
// for again). Stopping finishes the entry being written and drops those
// still waiting; a wait for another program's lock is given up at once.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "HistoryStore.h"
#include "KeptCapture.h"

namespace vesk::keep {

// Contents waiting to be written, at most.
inline constexpr std::size_t kMostPendingRecordings = 4;

class HistoryRecorder {
 public:
  // Starts the writer, which opens the store at `path` at once (and says so
  // when it cannot). An empty `path` says once that there is no place for a
  // history, and records nothing. Raises std::system_error when the thread
  // cannot start.
  HistoryRecorder(std::string path, history::Retention retention, std::ostream& err);
  // Stops: the entry being written is finished, those waiting are dropped.
  ~HistoryRecorder();
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  // Hands `item`, kept from `selection` just now, to the writer; never waits
  // for the store. Any thread may call it.
  void record(std::shared_ptr<const KeptItem> item, std::string_view selection);

 private:
  struct Pending {
    std::shared_ptr<const KeptItem> item;
    std::string selection;
    std::int64_t copiedAt = 0;
  };

  enum class Opening { open, busy, failed };

  void run();
  // Opens the store when it is not open; busy when another writer held it
  // for longer than the store waits.
  Opening open();
  void write(const Pending& pending);
  // Waits a moment before another try at a busy store; false once stopping.
  bool pause();
  // Says the first failure, once for the run.
  void tell(const std::string& reason);

  const std::string path_;
  const history::Retention retention_;
  std::ostream& err_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> pending_;
  // Also the store's signal to give up waiting for another writer: it
  // outlives the store.
  std::atomic<bool> stopping_ = false;

  // The writer's own: only its thread touches them.
  std::unique_ptr<history::HistoryStore> store_;
  bool told_ = false;

  // Last, so that everything it uses exists before it starts.
  std::thread writer_;
};

}  // namespace vesk::keep
