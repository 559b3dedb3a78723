/*
 * Turns a directory into a set of text lines, one per entry the recursive walk finds, each built
 * by treeEntry from lstat and a root-relative path, so that two states compare with a single
 * equality.
 */
#include "DirectoryTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace vesk::testing {

std::string treeEntry(const std::string& root, const std::string& relativePath) {
  const std::string path = root + "/" + relativePath;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
  const char* kind = S_ISREG(st.st_mode)    ? "file"
                     : S_ISDIR(st.st_mode)  ? "dir"
                     : S_ISLNK(st.st_mode)  ? "link"
                     : S_ISFIFO(st.st_mode) ? "fifo"
                                            : "other";
  std::string line =
      relativePath + " " + kind + " mode=" + std::to_string(st.st_mode & 07777) + " uid=" + std::to_string(st.st_uid);
  // A directory's own size may move when names are added, so only regular files show one;
  // otherwise a new file would alter its parent's line too.
  if (S_ISREG(st.st_mode)) line += " size=" + std::to_string(st.st_size);
  if (S_ISLNK(st.st_mode)) line += " -> " + std::filesystem::read_symlink(path).string();
  return line;
}

DirectoryTree listTree(const std::string& root) {
  DirectoryTree tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    tree.insert(treeEntry(root, std::filesystem::relative(it->path(), root).string()));
  }
  return tree;
}

}  // namespace vesk::testing
