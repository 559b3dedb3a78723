/*
 * Builds absolute paths and takes them apart purely as text; only the working directory is asked
 * of the system. Both factories end in the private constructor, which checks nothing, so each
 * caller passes an absolute path without a trailing slash, and the splitting methods rely on that.
 */
#include "FileURL.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace vesk::platform {
namespace {

std::string currentDirectory() {
  // getcwd with a null buffer allocates as much as the path needs.
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) return "/";  // deleted or unreachable: the root keeps the result absolute
  return cwd.get();
}

// Stops at one character, so "/" survives and "///" becomes "/".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

FileURL::FileURL(std::string absolutePath, bool isDirectory)
    : path_(std::move(absolutePath)), isDirectory_(isDirectory) {}

FileURL FileURL::fileURLWithPath(std::string_view path, bool isDirectory) {
  std::string absolute(path);
  if (absolute.empty() || absolute.front() != '/') {
    std::string base = currentDirectory();
    // A base of "/" gets no second slash: "a" becomes "/a", not "//a".
    absolute = absolute.empty() ? base : (base == "/" ? "/" : base + "/") + absolute;
  }
  return FileURL(withoutTrailingSlashes(std::move(absolute)), isDirectory);
}

FileURL FileURL::fileURLWithPath(std::string_view path) {
  const bool endsInSlash = !path.empty() && path.back() == '/';
  return fileURLWithPath(path, endsInSlash);
}

FileURL FileURL::standardized() const {
  // The parts are views into path_, so they stay valid while the result is built. "/a/./b/../c"
  // leaves a and c, giving "/a/c".
  std::vector<std::string_view> parts;
  std::string_view rest(path_);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty()) out.push_back('/');
  return FileURL(std::move(out), isDirectory_);
}

std::string FileURL::lastPathComponent() const {
  if (path_ == "/") return "/";
  return path_.substr(path_.rfind('/') + 1);
}

FileURL FileURL::deletingLastPathComponent() const {
  if (path_ == "/") return FileURL("/", true);
  const auto slash = path_.rfind('/');
  // For "/a" the only slash is the root, which substr(0, 0) would lose; "/a/b" gives "/a".
  return FileURL(slash == 0 ? std::string("/") : path_.substr(0, slash), true);
}

std::string FileURL::path() const { return path_; }

}  // namespace vesk::platform
