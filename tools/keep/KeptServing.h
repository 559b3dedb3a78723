#pragma once

// Kept content being served: the item and the owner that offers it are one
// object, served in a thread of its own, so that no capture, change or other
// owner ever waits on a reader, and no reader on them. The owner is destroyed
// before the item it points into, in the serving thread, once its last reader
// is done with; nothing can reach the bytes after they are freed.

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "ClipboardOwner.h"
#include "KeptCapture.h"
#include "posix/FileDescriptor.h"

namespace vesk::keep {

class KeptServing {
 public:
  // Serves `item` through `owner`, which has taken the clipboard with the
  // item's offers, until another client takes the clipboard and the readers
  // that asked before are served (or dropped by their deadlines), or until
  // retired. `ended` (an eventfd) is written to once it has ended. Raises
  // std::system_error when the thread cannot be started.
  KeptServing(std::shared_ptr<const KeptItem> item, std::unique_ptr<platform::ClipboardOwner> owner, int ended);
  // Retires it and waits for its readers to be done with.
  ~KeptServing();
  KeptServing(const KeptServing&) = delete;
  KeptServing& operator=(const KeptServing&) = delete;

  // How the watcher names its taking.
  const std::string& holder() const { return holder_; }

  // Gives the clipboard up, answering the readers that asked before; returns
  // at once.
  void retire() const;

  bool finished() const { return finished_.load(std::memory_order_acquire); }
  // What ended it, once finished: null, or the owner's ClipboardUnavailable
  // (or any other error).
  std::exception_ptr error() const { return finished() ? error_ : nullptr; }

 private:
  void serve(std::unique_ptr<platform::ClipboardOwner> owner, int ended);

  std::string holder_;
  // Held until the thread is joined: the owner points into it.
  std::shared_ptr<const KeptItem> item_;
  platform::FileDescriptor retired_;
  std::exception_ptr error_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace vesk::keep
