/*
 * Makes a fresh directory with mkdtemp, keeps its path for the object's life and deletes the tree
 * in the destructor; the file helpers throw when a path cannot be opened.
 */
#include "TemporaryDirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vesk::testing {

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = "/tmp/vesk-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so pattern holds the real name only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
  ::chmod(path_.c_str(), 0700);
}

TemporaryDirectory::~TemporaryDirectory() {
  // Failures land here instead of being thrown, since an exception leaving a destructor would end
  // the test program.
  std::error_code ignored;
  // Tests may leave read-only or foreign-owned entries; make them removable.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Must come before the iterator steps on, which is when it opens this directory. Links are
    // skipped because chmod would follow them out of the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TemporaryDirectory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

}  // namespace vesk::testing
