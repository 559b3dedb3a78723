#include "ReadinessWait.h"

#include <sys/epoll.h>

#include <cerrno>
#include <system_error>

namespace vesk::platform {

ReadinessWait::ReadinessWait() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!epoll_) throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

void ReadinessWait::add(int descriptor) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = descriptor;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, descriptor, &event) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
  ++added_;
}

std::vector<int> ReadinessWait::wait(Deadline deadline) const {
  std::vector<epoll_event> events(static_cast<std::size_t>(added_ > 0 ? added_ : 1));
  for (;;) {
    const int ready = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), pollTimeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "epoll_wait");
    }
    // A wait for no end wakes after INT_MAX milliseconds: that is not the
    // deadline.
    if (ready == 0 && Clock::now() < deadline) continue;
    std::vector<int> readable;
    readable.reserve(static_cast<std::size_t>(ready));
    for (int i = 0; i < ready; ++i) readable.push_back(events[static_cast<std::size_t>(i)].data.fd);
    return readable;
  }
}

}  // namespace vesk::platform
