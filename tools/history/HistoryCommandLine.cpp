#include "HistoryCommandLine.h"

#include <getopt.h>

#include <algorithm>

namespace vesk::history {
namespace {

// getopt_long answers 1 for an operand (because of the leading "-" below),
// '?' and ':' for its errors; our options answer from here on.
constexpr int kFirstOption = 256;

const cli::Option kHelp{"help", "", "show this help and exit", nullptr};
const cli::Option kVersion{"version", "", "show the version and exit", nullptr};

std::string spelled(const cli::Option& option) {
  std::string text = "--";
  text += option.name;
  if (!option.valueName.empty()) {
    text += ' ';
    text += option.valueName;
  }
  return text;
}

int printed(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return EX_OK;
  err << kCommand << ": cannot write the output\n";
  return EX_IOERR;
}

void listOptions(const std::vector<const cli::Option*>& options, std::ostream& out) {
  std::size_t width = 0;
  for (const cli::Option* option : options) width = std::max(width, spelled(*option).size());
  for (const cli::Option* option : options) {
    const std::string text = spelled(*option);
    out << "  " << text << std::string(width - text.size() + 2, ' ') << option->help << '\n';
  }
}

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
  std::vector<const cli::Option*> options;
  for (const Subcommand& subcommand : subcommands) {
    for (const cli::Option& option : subcommand.options) {
      if (std::none_of(options.begin(), options.end(), [&](const cli::Option* o) { return o->name == option.name; })) {
        options.push_back(&option);
      }
    }
  }
  options.push_back(&kHelp);
  options.push_back(&kVersion);
  out << "\noptions (each subcommand's --help lists those it takes):\n";
  listOptions(options, out);
  return printed(out, err);
}

int subcommandHelp(const Subcommand& subcommand, std::ostream& out, std::ostream& err) {
  std::vector<const cli::Option*> options;
  for (const cli::Option& option : subcommand.options) options.push_back(&option);
  options.push_back(&kHelp);
  options.push_back(&kVersion);
  out << usageLine(subcommand) << "\n\n" << subcommand.help << "\n\noptions:\n";
  listOptions(options, out);
  return printed(out, err);
}

int version(std::ostream& out, std::ostream& err) {
  out << kCommand << ' ' << VESK_VERSION << '\n';
  return printed(out, err);
}

int commandUsageError(std::string_view problem, std::ostream& err) {
  err << kCommand << ": " << problem << '\n' << commandUsage() << '\n';
  return EX_USAGE;
}

// The value of a "--NAME VALUE" or "--NAME=VALUE" at argv[i] (moving i past
// it); false when there is none.
bool takeValue(int argc, char** argv, int& i, std::string_view name, std::string& value) {
  const std::string_view argument = argv[i];
  const std::string joined = "--" + std::string(name) + "=";
  if (argument.starts_with(joined)) {
    value = argument.substr(joined.size());
    return !value.empty();
  }
  if (i + 1 >= argc) return false;
  value = argv[++i];
  return true;
}

Invocation parseSubcommand(const Subcommand& subcommand, int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::vector<const cli::Option*> known;
  for (const cli::Option& option : subcommand.options) known.push_back(&option);
  known.push_back(&kHelp);
  known.push_back(&kVersion);
  // getopt_long wants terminated names.
  std::vector<std::string> names;
  std::vector<option> table;
  names.reserve(known.size());
  for (std::size_t i = 0; i < known.size(); ++i) {
    names.emplace_back(known[i]->name);
    table.push_back({names.back().c_str(), known[i]->valueName.empty() ? no_argument : required_argument, nullptr,
                     kFirstOption + static_cast<int>(i)});
  }
  table.push_back({nullptr, 0, nullptr, 0});

  const auto refuse = [&](const std::string& problem) {
    return Invocation{nullptr, {}, usageError(subcommand, problem, err)};
  };
  Invocation invocation;
  // Our own messages; and a fresh scan even if one ran before in this process.
  opterr = 0;
  optind = 0;
  for (;;) {
    // In this order ("-" first) getopt_long never permutes argv: the
    // argument it reads next is always at optind.
    const int next = std::max(optind, 1);
    const std::string_view argument = next < argc ? argv[next] : "";
    const int found = getopt_long(argc, argv, "-:", table.data(), nullptr);
    if (found == -1) break;
    if (found == 1) {
      invocation.operands.emplace_back(optarg);
      continue;
    }
    if (found == '?') return refuse("unknown option " + std::string(argument) + " for " + std::string(subcommand.name));
    const int which = found == ':' ? optopt : found;
    if (which < kFirstOption || which >= kFirstOption + static_cast<int>(known.size())) {
      return refuse("unknown option " + std::string(argument) + " for " + std::string(subcommand.name));
    }
    const cli::Option& option = *known[static_cast<std::size_t>(which - kFirstOption)];
    // getopt_long also takes an unambiguous prefix; we take the full name only.
    if (argument.substr(2, argument.find('=') - 2) != option.name) {
      return refuse("unknown option " + std::string(argument) + " for " + std::string(subcommand.name));
    }
    std::string needs = "--";
    needs.append(option.name).append(" ").append(option.needs);
    if (found == ':') return refuse(needs);
    if (argument.find('=') != std::string_view::npos && *optarg == '\0') return refuse(needs);
    if (&option == &kHelp) return {nullptr, {}, subcommandHelp(subcommand, out, err)};
    if (&option == &kVersion) return {nullptr, {}, version(out, err)};
    if (!option.take(optarg == nullptr ? std::string_view() : std::string_view(optarg))) return refuse(needs);
  }
  // What "--" left.
  for (int i = optind; i < argc; ++i) invocation.operands.emplace_back(argv[i]);
  const std::size_t count = invocation.operands.size();
  if (count < subcommand.minimumOperands || count > subcommand.maximumOperands) {
    std::string problem = std::string(subcommand.name);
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
  invocation.subcommand = &subcommand;
  return invocation;
}

}  // namespace

std::string usageLine(const Subcommand& subcommand) {
  std::string line = "usage: " + std::string(kCommand) + " " + std::string(subcommand.name);
  for (const cli::Option& option : subcommand.options) {
    line += " [" + spelled(option) + (option.repeatable ? "]..." : "]");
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
  std::string names;
  for (const Subcommand& subcommand : subcommands) {
    if (!names.empty()) names += ", ";
    names += subcommand.name;
  }
  // Before the subcommand: --history-file, or the command's own --help and --version.
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") return {nullptr, {}, commandHelp(subcommands, out, err)};
    if (argument == "--version") return {nullptr, {}, version(out, err)};
    const std::string name = "--" + std::string(global.name);
    if (argument == name || argument.starts_with(name + "=")) {
      std::string value;
      if (!takeValue(argc, argv, i, global.name, value) || !global.take(value)) {
        return {nullptr, {}, commandUsageError(name + " " + std::string(global.needs), err)};
      }
      continue;
    }
    if (argument.starts_with("-")) {
      return {
          nullptr, {}, commandUsageError("unknown option " + std::string(argument) + " before the subcommand", err)};
    }
    break;
  }
  if (i >= argc) return {nullptr, {}, commandUsageError("name a subcommand: " + names, err)};
  const std::string_view name = argv[i];
  const auto found = std::find_if(subcommands.begin(), subcommands.end(),
                                  [&](const Subcommand& subcommand) { return subcommand.name == name; });
  if (found == subcommands.end()) {
    return {nullptr, {}, commandUsageError("unknown subcommand " + std::string(name) + "; there are " + names, err)};
  }
  // The subcommand's name stands where getopt_long expects the program's.
  return parseSubcommand(*found, argc - i, argv + i, out, err);
}

}  // namespace vesk::history
