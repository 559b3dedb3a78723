#pragma once

// A fresh directory of mode 0700 for one helper run, removed with what the
// helper left in it. The helper accepts only such a directory as TMPDIR.

#include <string>

namespace vesk::helper {

class PrivateDirectory {
 public:
  // Makes the directory inside `parent`, its name `prefix` and a random
  // ending. Raises std::system_error on failure.
  explicit PrivateDirectory(const std::string& parent, const std::string& prefix = "clipboard-snapshot-save");
  ~PrivateDirectory() { remove(); }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  // An absolute path.
  const std::string& path() const { return path_; }

  // Removes the files directly inside (the helper makes no subdirectories)
  // and the directory itself; safe to call more than once.
  void remove() noexcept;

 private:
  std::string path_;
  bool removed_ = false;
};

}  // namespace vesk::helper
