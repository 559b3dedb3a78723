#pragma once

// File URLs reduced to what the helper needs: an absolute path, formed from a
// possibly relative one, standardized lexically, compared, split at its last
// component. Standardization never touches the file system: "." components
// disappear and ".." removes the component before it (at the root it stays at
// the root), so the result names exactly the path that was checked.

#include <string>
#include <string_view>

namespace vesk::platform {

class FileURL {
 public:
  FileURL() = default;  // the root directory

  // A relative path is taken relative to the current working directory, an
  // empty one names that directory itself. With `isDirectory` the URL is in
  // directory form whether or not the path ends in "/"; without it, a trailing
  // "/" alone decides.
  static FileURL fileURLWithPath(std::string_view path, bool isDirectory);
  static FileURL fileURLWithPath(std::string_view path);

  FileURL standardized() const;
  std::string lastPathComponent() const;
  FileURL deletingLastPathComponent() const;  // the parent, in directory form

  // The file-system path, without a trailing "/" (except the root itself).
  std::string path() const;
  bool isDirectory() const { return isDirectory_; }

  friend bool operator==(const FileURL&, const FileURL&) = default;

 private:
  FileURL(std::string absolutePath, bool isDirectory);

  std::string path_ = "/";  // absolute, no trailing "/" unless it is the root
  bool isDirectory_ = true;
};

}  // namespace vesk::platform
