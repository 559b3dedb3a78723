/*
 * Turns the arguments into an Invocation: either a subcommand to run with its operands, or a null
 * subcommand with the exit status of a help page, version or usage error that has already been
 * written. parseHistoryCommandLine deals with what stands before the subcommand's name, then gives
 * the rest to parseSubcommand, which scans that subcommand's options and checks its operand count.
 * The subcommand table drives parsing, usage lines and help alike. Requested pages go to `out`,
 * usage errors to `err`.
 */
#include "HistoryCommandLine.h"

#include <algorithm>

namespace vesk::history {
namespace {

int printed(std::ostream& out, std::ostream& err) { return cli::flushedOutput(kCommand, out, err); }

std::string commandUsage() {
  return "usage: " + std::string(kCommand) + " [--history-file FILE] SUBCOMMAND [OPTION]...";
}

// Every subcommand with its operands, then every option any of them takes
// (each name once), so that one page lists all there is.
int commandHelp(const std::vector<Subcommand>& subcommands, std::ostream& out, std::ostream& err) {
  out << commandUsage() << "\n\n"
      << "Lists, searches, shows, restores, exports, imports, pins and removes the entries\n"
         "of the clipboard history that clipboard-snapshot-keep --history records (by\n"
         "default $XDG_DATA_HOME/vesk-clipboard-snapshot/history.sqlite). An entry is one\n"
         "copy: every type with its bytes. What each subcommand does and takes:\n"
         "  " +
             std::string(kCommand) + " SUBCOMMAND --help\n\n"
      << "subcommands:\n";
  // The widest name and operands are found first, so that the summaries line up two spaces after
  // them; no entry exceeds `width`, so the padding cannot wrap around.
  std::size_t width = 0;
  const auto named = [](const Subcommand& subcommand) {
    std::string text(subcommand.name);
    if (!subcommand.operands.empty()) text.append(" ").append(subcommand.operands);
    return text;
  };
  for (const Subcommand& subcommand : subcommands) width = std::max(width, named(subcommand).size());
  for (const Subcommand& subcommand : subcommands) {
    const std::string text = named(subcommand);
    out << "  " << text << std::string(width - text.size() + 2, ' ') << subcommand.summary << '\n';
  }
  // Points into `subcommands`, which outlives the list. The loops below must therefore go by
  // reference, as the address of a copy would dangle.
  std::vector<const cli::Option*> options;
  for (const Subcommand& subcommand : subcommands) {
    for (const cli::Option& option : subcommand.options) {
      // Of options that share a name the first one met is kept, so its description is the one this
      // page shows.
      if (std::none_of(options.begin(), options.end(), [&](const cli::Option* o) { return o->name == option.name; })) {
        options.push_back(&option);
      }
    }
  }
  out << "\noptions (each subcommand's --help lists those it takes):\n";
  cli::writeOptionList(options, out);
  return printed(out, err);
}

int subcommandHelp(const Subcommand& subcommand, std::ostream& out, std::ostream& err) {
  std::vector<const cli::Option*> options;
  for (const cli::Option& option : subcommand.options) options.push_back(&option);
  out << usageLine(subcommand) << "\n\n" << subcommand.help << "\n\noptions:\n";
  cli::writeOptionList(options, out);
  return printed(out, err);
}

int version(std::ostream& out, std::ostream& err) {
  out << kCommand << ' ' << VESK_VERSION << '\n';
  return printed(out, err);
}

// For mistakes made before a subcommand is known, hence the general usage line; usageError shows
// the subcommand's own.
int commandUsageError(std::string_view problem, std::ostream& err) {
  err << kCommand << ": " << problem << '\n' << commandUsage() << '\n';
  return EX_USAGE;
}

// The value of a "--NAME VALUE" or "--NAME=VALUE" at argv[i] (moving i past
// it); false when there is none.
bool takeValue(int argc, char** argv, int& i, std::string_view name, std::string& value) {
  const std::string_view argument = argv[i];
  // With the name history-file, the argument --history-file=/x starts with "--history-file=" and
  // gives "/x". Nothing after the equals sign counts as no value.
  const std::string joined = "--" + std::string(name) + "=";
  if (argument.starts_with(joined)) {
    value = argument.substr(joined.size());
    return !value.empty();
  }
  if (i + 1 >= argc) return false;
  // The next argument is taken whatever it looks like, even with a leading dash. `i` stays on it,
  // and the caller's loop steps past.
  value = argv[++i];
  return true;
}

// Here argv[0] is the subcommand's name, and the options and operands follow it.
Invocation parseSubcommand(const Subcommand& subcommand, int argc, char** argv, std::ostream& out, std::ostream& err) {
  // Writes the message at once and wraps the resulting status, so a caller only has to return it.
  const auto refuse = [&](const std::string& problem) {
    return Invocation{nullptr, {}, usageError(subcommand, problem, err)};
  };
  // The outcome is settled before operands are counted, so --help works without the operands the
  // subcommand otherwise needs.
  cli::OptionScan scan = cli::scanOptions(subcommand.options, argc, argv);
  switch (scan.outcome) {
    case cli::OptionScan::Outcome::help:
      return {nullptr, {}, subcommandHelp(subcommand, out, err)};
    case cli::OptionScan::Outcome::version:
      return {nullptr, {}, version(out, err)};
    case cli::OptionScan::Outcome::unknownOption:
      return refuse(scan.problem + " for " + std::string(subcommand.name));
    case cli::OptionScan::Outcome::badValue:
      return refuse(scan.problem);
    case cli::OptionScan::Outcome::done:
      break;
  }
  Invocation invocation;
  invocation.operands = std::move(scan.operands);
  const std::size_t count = invocation.operands.size();
  if (count < subcommand.minimumOperands || count > subcommand.maximumOperands) {
    std::string problem = std::string(subcommand.name);
    // Reading the front operand relies on the table's minimum not exceeding its maximum: with a
    // maximum of 0, this point is then reached only when an operand was given.
    if (subcommand.maximumOperands == 0) {
      problem += " takes no operand, but was given " + invocation.operands.front();
    } else if (count > subcommand.maximumOperands) {
      problem +=
          " takes " + std::string(subcommand.operands) + ", but was given " + std::to_string(count) + " operands";
    } else {
      problem += " needs " + std::string(subcommand.operands);
    }
    return refuse(problem);
  }
  // Set only once every check has passed, so a non-null pointer means there is something to run.
  // It points into the caller's table, which must outlive the Invocation.
  invocation.subcommand = &subcommand;
  return invocation;
}

}  // namespace

std::string usageLine(const Subcommand& subcommand) {
  std::string line = "usage: " + std::string(kCommand) + " " + std::string(subcommand.name);
  for (const cli::Option& option : subcommand.options) {
    // The dots after the bracket mark an option that may be given more than once.
    line += " [" + cli::spelled(option) + (option.repeatable ? "]..." : "]");
  }
  if (!subcommand.operands.empty()) line.append(" ").append(subcommand.operands);
  return line;
}

int usageError(const Subcommand& subcommand, std::string_view problem, std::ostream& err) {
  err << kCommand << ": " << problem << '\n' << usageLine(subcommand) << '\n';
  return EX_USAGE;
}

Invocation parseHistoryCommandLine(const std::vector<Subcommand>& subcommands, const cli::Option& global, int argc,
                                   char** argv, std::ostream& out, std::ostream& err) {
  // Collected up front for the two messages below that list the subcommands.
  std::string names;
  for (const Subcommand& subcommand : subcommands) {
    if (!names.empty()) names += ", ";
    names += subcommand.name;
  }
  // Before the subcommand: --history-file, or the command's own --help and --version.
  int i = 1;
  // Stops at the first argument without a leading dash, which is taken as the subcommand; options
  // after it are left to parseSubcommand.
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") return {nullptr, {}, commandHelp(subcommands, out, err)};
    if (argument == "--version") return {nullptr, {}, version(out, err)};
    const std::string name = "--" + std::string(global.name);
    // Requiring the equals sign keeps a longer name that merely begins with this one from
    // matching; it is refused as unknown below.
    if (argument == name || argument.starts_with(name + "=")) {
      std::string value;
      // `take` runs only when a value was found, and it may refuse that value too; both cases give
      // the same message. A repeated option calls it again.
      if (!takeValue(argc, argv, i, global.name, value) || !global.take(value)) {
        return {nullptr, {}, commandUsageError(name + " " + std::string(global.needs), err)};
      }
      continue;
    }
    // This also refuses a lone - or -- before the subcommand.
    if (argument.starts_with("-")) {
      return {
          nullptr, {}, commandUsageError("unknown option " + std::string(argument) + " before the subcommand", err)};
    }
    break;
  }
  // Reached with nothing left when there were no arguments or only global options; argv[i] must
  // not be read as a name then.
  if (i >= argc) return {nullptr, {}, commandUsageError("name a subcommand: " + names, err)};
  const std::string_view name = argv[i];
  // Only the full name matches; a shortened one is reported as unknown.
  const auto found = std::find_if(subcommands.begin(), subcommands.end(),
                                  [&](const Subcommand& subcommand) { return subcommand.name == name; });
  if (found == subcommands.end()) {
    return {nullptr, {}, commandUsageError("unknown subcommand " + std::string(name) + "; there are " + names, err)};
  }
  // The subcommand's name stands where getopt_long expects the program's.
  return parseSubcommand(*found, argc - i, argv + i, out, err);
}

}  // namespace vesk::history
