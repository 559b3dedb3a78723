#include "SnapshotFileImage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "ClipboardSnapshotFile.h"

namespace vesk {

namespace {

// What goes from the file through the staging buffer into a record at once:
// small enough to stay in the processor's cache between the two copies.
constexpr std::size_t kStagingBytes = std::size_t{256} << 10;

}  // namespace

SnapshotFileImage::SnapshotFileImage(int file, std::size_t size, std::string path, std::size_t wholeFileBytes,
                                     std::size_t blockBytes)
    : file_(file), size_(size), path_(std::move(path)), blockBytes_(std::max<std::size_t>(blockBytes, 1)) {
  if (size_ == 0) return;
  // Not filled with zeros: pages the reader never reaches are never touched,
  // so the image only ever holds what was read into it.
  image_ = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
  if (size_ <= wholeFileBytes) {
    readAt(0, size_, image_.get());
  } else {
    loaded_.assign((size_ + blockBytes_ - 1) / blockBytes_, false);
  }
}

void SnapshotFileImage::readAt(std::size_t offset, std::size_t length, std::uint8_t* destination) const {
  while (length > 0) {
    const ssize_t n = ::pread(file_, destination, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ClipboardSnapshotFileError(path_, std::strerror(errno), errno);
    }
    if (n == 0) throw ClipboardSnapshotFileError(path_, "the file was cut short while it was read", EIO);
    destination += n;
    offset += static_cast<std::size_t>(n);
    length -= static_cast<std::size_t>(n);
  }
}

void SnapshotFileImage::load(std::size_t offset, std::size_t length) {
  if (loaded_.empty() || length == 0) return;
  const std::size_t last = (offset + length - 1) / blockBytes_;
  for (std::size_t block = offset / blockBytes_; block <= last;) {
    if (loaded_[block]) {
      ++block;
      continue;
    }
    // One read for each run of blocks not yet loaded.
    std::size_t end = block;
    while (end <= last && !loaded_[end]) loaded_[end++] = true;
    const std::size_t from = block * blockBytes_;
    const std::size_t to = std::min(end * blockBytes_, size_);
    readAt(from, to - from, image_.get() + from);
    block = end;
  }
}

void SnapshotFileImage::append(std::size_t offset, std::size_t length, Bytes& out) {
  if (loaded_.empty()) {
    out.insert(out.end(), image_.get() + offset, image_.get() + offset + length);
    return;
  }
  const std::size_t end = offset + length;
  while (offset < end) {
    const std::size_t block = offset / blockBytes_;
    const std::size_t blockEnd = std::min((block + 1) * blockBytes_, end);
    if (loaded_[block]) {
      out.insert(out.end(), image_.get() + offset, image_.get() + blockEnd);
      offset = blockEnd;
      continue;
    }
    // Blocks the reader never looked at: from the file through the small
    // staging buffer, leaving the image untouched.
    std::size_t runEnd = blockEnd;
    while (runEnd < end && !loaded_[runEnd / blockBytes_]) runEnd = std::min(runEnd + blockBytes_, end);
    if (!staging_) staging_ = std::make_unique_for_overwrite<std::uint8_t[]>(kStagingBytes);
    while (offset < runEnd) {
      const std::size_t n = std::min(runEnd - offset, kStagingBytes);
      readAt(offset, n, staging_.get());
      out.insert(out.end(), staging_.get(), staging_.get() + n);
      offset += n;
    }
  }
}

}  // namespace vesk
