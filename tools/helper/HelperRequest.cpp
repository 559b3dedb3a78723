#include "HelperRequest.h"

#include <cstdlib>

namespace vesk::helper {

std::vector<std::string> helperArguments(const HelperRequest& request, const std::string& output) {
  return {"--pasteboard-name",
          request.pasteboardName,
          "--maximum-items",
          request.maximumItems,
          "--maximum-types",
          request.maximumTypes,
          "--maximum-bytes",
          request.maximumBytes,
          "--unreadable-types",
          request.unreadableTypes,
          "--sensitive-content",
          request.captureSensitive ? "capture" : "refuse",
          "--output",
          output};
}

std::string privateDirectoryParent() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

const char* outputFileName() { return "snapshot.plist"; }

std::string outputPathIn(const std::string& directory) { return directory + "/" + outputFileName(); }

std::string notInstalledMessage(const std::vector<std::string>& searched) {
  std::string message = "the snapshot helper is not installed (looked for ";
  for (std::size_t i = 0; i < searched.size(); ++i) {
    if (i > 0) message += i + 1 == searched.size() ? " and " : ", ";
    message += searched[i];
  }
  return message + ")";
}

}  // namespace vesk::helper
