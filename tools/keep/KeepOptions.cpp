#include "KeepOptions.h"

#include <string>

#include "CommandLine.h"

namespace vesk::keep {

std::optional<KeepOptions> parseKeepOptions(int argc, char** argv, int& status) {
  KeepOptions options;
  const auto flag = [](bool& set) {
    return [&set](std::string_view) {
      set = true;
      return true;
    };
  };
  const helper::HelperRequest defaults;
  const std::string itemsHelp =
      "keep nothing of content with more than N items (default " + defaults.maximumItems + ")";
  const std::string typesHelp =
      "keep nothing of content with more than N types in all (default " + defaults.maximumTypes + ")";
  const std::string bytesHelp =
      "keep nothing of content with more than N bytes of data in all (default " + defaults.maximumBytes + ")";
  const cli::Command command{
      kCommand,
      "Keeps the clipboard's content when the application that copied it exits:\n"
      "captures what each new owner offers with the installed helper, and offers it\n"
      "again once that owner is gone, until SIGTERM or SIGINT. One keeper runs per\n"
      "display; it serves from a detached child unless --foreground.",
      {
          {"primary", "", "keep the PRIMARY selection too", flag(options.primary)},
          cli::countOption("maximum-items", itemsHelp, options.request.maximumItems),
          cli::countOption("maximum-types", typesHelp, options.request.maximumTypes),
          cli::countOption("maximum-bytes", bytesHelp, options.request.maximumBytes),
          {"foreground", "", "keep from this process instead of a detached child", flag(options.foreground)},
      },
      /*namesUsageProblems=*/true,
      /*takesFile=*/false};
  const cli::Invocation invocation = cli::parseCommandLine(command, argc, argv);
  status = invocation.status;
  if (!invocation.file) return std::nullopt;
  return options;
}

}  // namespace vesk::keep
