/*
 * Turns the keeper's arguments into the settings it runs with. A table of options is built first,
 * each with a handler that writes into the result or into a local. The shared command line parser
 * then runs over that table, and what it leaves is settled afterwards: options that imply others
 * switch them on, and the history's path is worked out only when a history is wanted.
 */
#include "KeepOptions.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ClipboardHistory.h"
#include "CommandLine.h"
#include "HistoryRetentionOptions.h"

namespace vesk::keep {

std::optional<KeepOptions> parseKeepOptions(int argc, char** argv, int& status) {
  KeepOptions options;
  // Makes the handler of an option without a value. It holds a reference, so the bool must outlive
  // the parsing.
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
  KeepOptions::History& history = options.history;
  // Any of the history's options asks for the history.
  bool historyAsked = false;
  std::string historyFile;
  std::vector<cli::Option> listed{
      {"primary", "", "keep the PRIMARY selection too", flag(options.primary)},
      cli::countOption("maximum-items", itemsHelp, options.request.maximumItems),
      cli::countOption("maximum-types", typesHelp, options.request.maximumTypes),
      cli::countOption("maximum-bytes", bytesHelp, options.request.maximumBytes),
      {"foreground", "", "keep from this process instead of a detached child", flag(options.foreground)},
      {"history", "", "record every content kept of CLIPBOARD in the clipboard history", flag(history.clipboard)},
      {"history-primary", "", "record PRIMARY's too (and keep PRIMARY)", flag(history.primary)},
      {"history-file", "FILE", "record in FILE instead of the default history",
       [&historyFile](std::string_view value) {
         // An empty name is refused here, so that an empty historyFile below can only mean that
         // the option was not given.
         historyFile = value;
         return !value.empty();
       },
       "needs a file name"},
  };
  for (cli::Option retention : history::retentionOptions(history.retention)) {
    // Wraps the option's own handler, moved into the capture before its place is taken, to note
    // that it was used.
    retention.take = [&historyAsked, take = std::move(retention.take)](std::string_view value) {
      historyAsked = true;
      return take(value);
    };
    listed.push_back(std::move(retention));
  }
  const cli::Command command{kCommand,
                             "Keeps the clipboard's content when the application that copied it exits:\n"
                             "captures what each new owner offers with the installed helper, and offers it\n"
                             "again once that owner is gone, until SIGTERM or SIGINT. One keeper runs per\n"
                             "display; it serves from a detached child unless --foreground. With --history\n"
                             "it records each content kept in the clipboard history too.",
                             std::move(listed),
                             /*namesUsageProblems=*/true,
                             /*takesFile=*/false};
  const cli::Invocation invocation = cli::parseCommandLine(command, argc, argv);
  status = invocation.status;
  if (!invocation.file) return std::nullopt;

  // These come before the path is chosen: --history-primary alone ends with both selections
  // recorded, PRIMARY kept and a path set.
  if (history.primary) {
    history.clipboard = true;
    options.primary = true;
  }
  if (historyAsked || !historyFile.empty()) history.clipboard = true;
  if (!history.clipboard) return options;
  if (historyFile.empty()) {
    history.path = defaultClipboardHistoryPath();
  } else {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(historyFile, error);
    // Normalised by its text alone, without following symbolic links: ../h.db given in /home/u
    // becomes /home/h.db. Where the working directory cannot be told, the name stays as given.
    history.path = error ? historyFile : absolute.lexically_normal().string();
  }
  return options;
}

}  // namespace vesk::keep
