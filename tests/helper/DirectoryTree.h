#pragma once

// Everything below a directory, one line per entry (path, kind, mode, owner,
// size, link target), so that a test can say exactly what a run changed.

#include <set>
#include <string>

namespace vesk::testing {

using DirectoryTree = std::set<std::string>;

// Entries below `root`, paths relative to it; symbolic links are listed, not followed.
DirectoryTree listTree(const std::string& root);

// The line listTree gives for `relativePath` below `root`.
std::string treeEntry(const std::string& root, const std::string& relativePath);

}  // namespace vesk::testing
