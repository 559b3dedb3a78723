/*
 * Describes the command line as a table of options and has the parser fill one SaveOptions through
 * it. The handlers write into the local options by reference, and their result says whether the
 * value is acceptable. The parse therefore has to finish before the function returns the filled
 * options.
 */
#include "SaveOptions.h"

#include <charconv>
#include <string>
#include <system_error>

#include "ClipboardNames.h"
#include "CommandLine.h"

namespace vesk::save {

std::optional<SaveOptions> parseSaveOptions(int argc, char** argv, int& status) {
  SaveOptions options;
  // An untouched request supplies the limits quoted in the help, so the text follows the defaults
  // in HelperRequest.
  const helper::HelperRequest defaults;
  const std::string itemsHelp =
      "at most N items, or the failure code item-limit (default " + defaults.maximumItems + ")";
  const std::string typesHelp = "at most N types in all, or type-limit (default " + defaults.maximumTypes + ")";
  const std::string bytesHelp = "at most N bytes of data in all, or byte-limit (default " + defaults.maximumBytes + ")";
  const cli::Command command{
      kCommand,
      "Takes a snapshot of a clipboard into FILE with the installed helper. FILE gets\n"
      "mode 0600 and is never replaced unless --force, and then atomically; FILE - is\n"
      "standard output, which must not be a terminal. When the clipboard cannot be\n"
      "taken, FILE holds the helper's failure code instead (status 1).",
      {
          {"pasteboard-name", "NAME",
           "clipboard (the default), primary or secondary in any case, or on X11 any selection",
           [&](std::string_view name) {
             options.pasteboardName = cli::standardClipboardName(name);
             return true;
           }},
          cli::countOption("maximum-items", itemsHelp, options.maximumItems),
          cli::countOption("maximum-types", typesHelp, options.maximumTypes),
          cli::countOption("maximum-bytes", bytesHelp, options.maximumBytes),
          {"deadline", "SECONDS", "stop the helper and save nothing after SECONDS (default 60)",
           [&](std::string_view text) {
             // The order matters: from_chars stops at the first character that is no digit and
             // still reports success, so it would read 60 from "60s"; refusing such text is left
             // to isCount. Six digits reach at most 999999, which fits the int, and "0" parses but
             // fails the last test.
             return cli::isCount(text) && text.size() <= 6 &&
                    std::from_chars(text.data(), text.data() + text.size(), options.deadlineSeconds).ec ==
                        std::errc{} &&
                    options.deadlineSeconds > 0;
           },
           "needs a number of seconds from 1 to 999999"},
          {"unreadable-types", "omit|fail",
           "omit (the default): save without a type the owner refuses, naming it; fail: save the failure",
           [&](std::string_view value) {
             // The value is stored whether or not it is accepted; runSave later compares it with
             // "omit".
             options.unreadableTypes = value;
             return value == "omit" || value == "fail";
           },
           "needs omit or fail"},
          {"allow-sensitive", "",
           "save content a password manager marked secret; by default it is refused with the failure code sensitive",
           [&](std::string_view) {
             options.captureSensitive = true;
             return true;
           }},
          {"force", "", "replace FILE if it is a regular file",
           [&](std::string_view) {
             options.force = true;
             return true;
           }},
      }};
  cli::Invocation invocation = cli::parseCommandLine(command, argc, argv);
  // Copied before the file is tested, because main exits with this status when it gets nullopt.
  status = invocation.status;
  if (!invocation.file) return std::nullopt;
  options.file = std::move(*invocation.file);
  return options;
}

}  // namespace vesk::save
