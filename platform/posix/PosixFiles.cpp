#include "PosixFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>

namespace vesk::platform {

FileError::FileError(const std::string& step, int error)
    : std::runtime_error(step + ": " + std::strerror(error)), error_(error) {}

std::optional<FileDescriptor> openDirectoryNoFollow(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return FileDescriptor(fd);
}

std::optional<FileStatus> statusOf(const FileDescriptor& directory) {
  struct stat st {};
  if (::fstat(directory.get(), &st) != 0) return std::nullopt;
  return FileStatus{st.st_mode, st.st_uid};
}

int statusAt(const FileDescriptor& directory, const std::string& name, FileStatus& status) {
  struct stat st {};
  if (::fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  status = FileStatus{st.st_mode, st.st_uid};
  return 0;
}

namespace {

// Below this a fresh file is written as it comes.
constexpr std::size_t kPreallocateBytes = std::size_t{1} << 20;

// Allocating a large fresh file's blocks in one step is much cheaper than
// letting each written page claim its own (a third of the write's time on
// ext4). The size stays what is written, so a failed write shows no zeros;
// where the file system cannot, the write proceeds without it.
void preallocate(int fd, FilePieces pieces) {
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  if (total >= kPreallocateBytes) ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(total));
}

// Writes the pieces one after another, as many at a time as writev takes;
// a short write resumes where it stopped, inside a piece if need be.
void writeAll(int fd, FilePieces pieces) {
  preallocate(fd, pieces);
  std::vector<iovec> batch;
  batch.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t next = 0;     // the first piece not yet in a batch
  std::size_t skipped = 0;  // bytes of pieces[next] already written
  while (next < pieces.size()) {
    batch.clear();
    for (std::size_t i = next; i < pieces.size() && batch.size() < IOV_MAX; ++i) {
      const std::size_t from = i == next ? skipped : 0;
      if (pieces[i].size() == from) continue;
      batch.push_back({const_cast<std::uint8_t*>(pieces[i].data()) + from, pieces[i].size() - from});
    }
    if (batch.empty()) return;
    const ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("write", errno);
    }
    if (n == 0) throw FileError("write", EIO);
    auto left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - skipped) {
      left -= pieces[next].size() - skipped;
      skipped = 0;
      ++next;
    }
    skipped += left;
  }
}

// An unnamed file in the directory; nullopt when the file system has no
// unnamed files, so that the caller falls back to a named one.
std::optional<FileDescriptor> openUnnamed(const FileDescriptor& directory) {
  const int fd = ::openat(directory.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) return FileDescriptor(fd);
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
  throw FileError("create unnamed file", errno);
}

std::string randomSuffix() {
  unsigned char raw[8];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("getrandom", errno);
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// A host stops a slow helper with SIGTERM (or SIGINT, SIGHUP); a hidden file
// holding part of the clipboard must not outlive it. While one exists, these
// signals remove it and then end the process by the same signal. Only what is
// async-signal-safe runs in the handler: unlinkat, sigaction, raise.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t hiddenFileNamed = 0;
int hiddenFileDirectory = -1;
char hiddenFileName[256];

extern "C" void removeHiddenFileThenStop(int signal) {
  if (hiddenFileNamed != 0) ::unlinkat(hiddenFileDirectory, hiddenFileName, 0);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  ::sigaction(signal, &defaultAction, nullptr);
  ::raise(signal);  // blocked until the handler returns, then fatal
}

// Handlers installed for the whole write; the name is armed only once the
// file exists, with the signals held back while it is created, so that no
// signal can find the file unnamed or the name not yet ours. A signal the
// process ignores (a host's nohup) stays ignored.
class HiddenFileRemovalOnStop {
 public:
  HiddenFileRemovalOnStop() {
    struct sigaction action {};
    action.sa_handler = removeHiddenFileThenStop;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      struct sigaction current {};
      installed_[i] = ::sigaction(kStopSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
                      ::sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
  }
  ~HiddenFileRemovalOnStop() {
    hiddenFileNamed = 0;
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      if (installed_[i]) ::sigaction(kStopSignals[i], &defaultAction, nullptr);
    }
  }
  HiddenFileRemovalOnStop(const HiddenFileRemovalOnStop&) = delete;
  HiddenFileRemovalOnStop& operator=(const HiddenFileRemovalOnStop&) = delete;

  // Creates the file exclusively and arms its name; -1 and errno as openat.
  int create(const FileDescriptor& directory, const std::string& temporary) {
    if (temporary.size() >= sizeof hiddenFileName) {
      errno = ENAMETOOLONG;
      return -1;
    }
    sigset_t stops;
    sigset_t previous;
    sigemptyset(&stops);
    for (const int signal : kStopSignals) sigaddset(&stops, signal);
    ::sigprocmask(SIG_BLOCK, &stops, &previous);
    const int fd = ::openat(directory.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    const int error = errno;
    if (fd >= 0) {
      std::memcpy(hiddenFileName, temporary.c_str(), temporary.size() + 1);
      hiddenFileDirectory = directory.get();
      hiddenFileNamed = 1;
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
  }

  // The name is gone (or is no longer only ours to remove).
  void disarm() { hiddenFileNamed = 0; }

 private:
  bool installed_[std::size(kStopSignals)] = {};
};

FileDescriptor writeThroughNamedFile(const FileDescriptor& directory, const std::string& name, FilePieces pieces) {
  HiddenFileRemovalOnStop removalOnStop;
  for (int attempt = 0;; ++attempt) {
    const std::string temporary = "." + name + "." + randomSuffix();
    const int fd = removalOnStop.create(directory, temporary);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 16) continue;
      throw FileError("create temporary file", errno);
    }
    FileDescriptor file(fd);
    try {
      writeAll(file.get(), pieces);
      // A hard link never replaces an existing name; then drop the temporary name.
      if (::linkat(directory.get(), temporary.c_str(), directory.get(), name.c_str(), 0) != 0) {
        throw FileError("link into place", errno);
      }
    } catch (...) {
      ::unlinkat(directory.get(), temporary.c_str(), 0);
      removalOnStop.disarm();
      throw;
    }
    ::unlinkat(directory.get(), temporary.c_str(), 0);
    removalOnStop.disarm();
    return file;
  }
}

}  // namespace

FileDescriptor writeFileAtomically(const FileDescriptor& directory, const std::string& name, const Bytes& bytes) {
  const std::span<const std::uint8_t> whole(bytes);
  return writeFileAtomically(directory, name, FilePieces(&whole, 1));
}

FileDescriptor writeFileAtomically(const FileDescriptor& directory, const std::string& name, FilePieces pieces) {
  std::optional<FileDescriptor> unnamed = openUnnamed(directory);
  if (!unnamed) return writeThroughNamedFile(directory, name, pieces);
  writeAll(unnamed->get(), pieces);
  // An unnamed file gets its name through its /proc entry; until then a
  // failure leaves nothing behind.
  const std::string self = "/proc/self/fd/" + std::to_string(unnamed->get());
  if (::linkat(AT_FDCWD, self.c_str(), directory.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    throw FileError("link into place", errno);
  }
  return std::move(*unnamed);
}

bool restrictToOwner(const FileDescriptor& file) { return ::fchmod(file.get(), S_IRUSR | S_IWUSR) == 0; }

}  // namespace vesk::platform
