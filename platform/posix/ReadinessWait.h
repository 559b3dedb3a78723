#pragma once

// Waiting until one of a few descriptors is readable, or a deadline passes:
// one epoll instance, owned. Its own descriptor is readable whenever one of
// those added is, so that it can stand for all of them in another wait.

#include <vector>

#include "Deadline.h"
#include "FileDescriptor.h"

namespace vesk::platform {

class ReadinessWait {
 public:
  // Raises std::system_error when no epoll instance can be made.
  ReadinessWait();

  // Waits for `descriptor` to be readable too (or to hang up, which reads as
  // readable). It must stay open for as long as it is waited on. Raises
  // std::system_error.
  void add(int descriptor);

  // The descriptors added that are readable, waiting for one until
  // `deadline` (Deadline::max(): no end); none once the deadline has passed.
  // Raises std::system_error.
  std::vector<int> wait(Deadline deadline) const;

  int descriptor() const { return epoll_.get(); }

 private:
  FileDescriptor epoll_;
  int added_ = 0;
};

}  // namespace vesk::platform
