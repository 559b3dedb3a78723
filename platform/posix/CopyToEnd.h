#pragma once

// Copying what one descriptor gives, to its end, onto another, whatever the
// two are: a regular file, a pipe, a terminal, an anonymous file in memory,
// a file opened for appending. The kernel moves the bytes where it can, so
// nothing larger than a small buffer is ever held.

namespace vesk::platform {

// Copies from `from`'s offset to its end onto `to`; a non-blocking `to` is
// waited for. Raises FileError ("read" or "write" and the errno value).
void copyToEnd(int from, int to);

}  // namespace vesk::platform
