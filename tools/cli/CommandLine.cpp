/*
 * Turns argv into an operand list and option values in two layers. scanOptions drives getopt_long
 * and passes each value to the matching option's take callback, which writes straight into the
 * caller's variable; it prints nothing and reports its outcome in an OptionScan. parseCommandLine
 * puts a single command's rules on top: it prints help, version or usage errors and checks the
 * operand count. Values are stored while scanning goes on, so options read before a problem or
 * --help have already taken effect. getopt_long keeps its state in globals, so two scans must not
 * overlap.
 */
#include "CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace vesk::cli {
namespace {

// getopt_long answers 1 for a FILE (because of the leading "-" below), '?'
// and ':' for its errors; our options answer from here on.
constexpr int kFirstOption = 256;

// These two carry no take callback. scanOptions recognises them by address and returns before it
// would call one, since calling an empty std::function throws.
const Option kHelp{"help", "", "show this help and exit", nullptr};
const Option kVersion{"version", "", "show the version and exit", nullptr};

int usageError(const Command& command, std::ostream& err, const std::string& problem) {
  if (command.namesUsageProblems) err << command.name << ": " << problem << '\n';
  err << usageLine(command) << '\n';
  return EX_USAGE;
}

// A successful --help exits with EX_OK, but output that could not be written turns that into
// EX_IOERR.
int help(const Command& command, std::ostream& out, std::ostream& err) {
  std::vector<const Option*> listed;
  for (const Option& option : command.options) listed.push_back(&option);
  out << usageLine(command) << "\n\n" << command.summary << "\n\noptions:\n";
  writeOptionList(listed, out);
  return flushedOutput(command.name, out, err);
}

}  // namespace

std::string spelled(const Option& option) {
  std::string text = "--";
  text += option.name;
  if (!option.valueName.empty()) {
    text += ' ';
    text += option.valueName;
  }
  return text;
}

void writeOptionList(const std::vector<const Option*>& options, std::ostream& out) {
  std::vector<const Option*> listed = options;
  listed.push_back(&kHelp);
  listed.push_back(&kVersion);
  std::size_t width = 0;
  // The widest spelling sets the column. With "--item N" (8), "--help" (6) and "--version" (9) the
  // width is 9, so "--item N" is followed by 9 - 8 + 2 = 3 spaces.
  for (const Option* option : listed) width = std::max(width, spelled(*option).size());
  for (const Option* option : listed) {
    const std::string text = spelled(*option);
    out << "  " << text << std::string(width - text.size() + 2, ' ') << option->help << '\n';
  }
}

int flushedOutput(std::string_view command, std::ostream& out, std::ostream& err) {
  // Buffered text may fail only when it is really written, so the stream's state is tested after
  // the flush; an earlier failed write still shows in it too.
  out.flush();
  if (out) return EX_OK;
  err << command << ": cannot write the output\n";
  return EX_IOERR;
}

std::string usageLine(const Command& command) {
  std::string line = "usage: " + std::string(command.name);
  for (const Option& option : command.options) line += " [" + spelled(option) + (option.repeatable ? "]..." : "]");
  return command.takesFile ? line + " FILE" : line;
}

OptionScan scanOptions(const std::vector<Option>& options, int argc, char** argv) {
  std::vector<const Option*> known;
  for (const Option& option : options) known.push_back(&option);
  known.push_back(&kHelp);
  known.push_back(&kVersion);
  // getopt_long wants terminated names.
  std::vector<std::string> names;
  std::vector<option> table;
  // The table keeps c_str() pointers into these strings. Without the reserve, growing the vector
  // would move short strings, whose characters can live inside the object, and leave earlier
  // pointers dangling.
  names.reserve(known.size());
  for (std::size_t i = 0; i < known.size(); ++i) {
    names.emplace_back(known[i]->name);
    table.push_back({names.back().c_str(), known[i]->valueName.empty() ? no_argument : required_argument, nullptr,
                     kFirstOption + static_cast<int>(i)});
  }
  // getopt_long finds the end of the table by this all-zero entry.
  table.push_back({nullptr, 0, nullptr, 0});

  OptionScan scan;
  const auto stop = [&](OptionScan::Outcome outcome, std::string problem = {}) {
    scan.outcome = outcome;
    scan.problem = std::move(problem);
    return scan;
  };
  // Our own messages; and a fresh scan even if one ran before in this process.
  opterr = 0;
  // Zero rather than 1 makes glibc reinitialise its hidden scanning state as well; the max with 1
  // below then skips the program name on the first round.
  optind = 0;
  for (;;) {
    // In this order ("-" first) getopt_long never permutes argv: the
    // argument it reads next is always at optind.
    const int next = std::max(optind, 1);
    // Taken before the call, which moves optind on: the messages and the full-name check need the
    // argument as typed.
    const std::string_view argument = next < argc ? argv[next] : "";
    const int found = getopt_long(argc, argv, "-:", table.data(), nullptr);
    if (found == -1) break;
    if (found == 1) {
      scan.operands.emplace_back(optarg);
      continue;
    }
    const std::string unknown = "unknown option " + std::string(argument);
    if (found == '?') return stop(OptionScan::Outcome::unknownOption, unknown);
    // A missing value: getopt_long names the option in optopt.
    const int which = found == ':' ? optopt : found;
    // Guards the index below. With one option of the command's own, known has three entries and
    // the valid answers are 256 to 258.
    if (which < kFirstOption || which >= kFirstOption + static_cast<int>(known.size())) {
      return stop(OptionScan::Outcome::unknownOption, unknown);
    }
    const Option& option = *known[static_cast<std::size_t>(which - kFirstOption)];
    // getopt_long also takes an unambiguous prefix; we take the full name only.
    if (argument.substr(2, argument.find('=') - 2) != option.name) {
      return stop(OptionScan::Outcome::unknownOption, unknown);
    }
    // A missing value, or an empty one after "=", is no value.
    std::string needs = "--";
    needs.append(option.name).append(" ").append(option.needs);
    if (found == ':') return stop(OptionScan::Outcome::badValue, needs);
    // Looks only at the option's own argument, so "--opt a=b" is not attached. "--opt=" is refused
    // here, while a separate empty argument goes on to take, which decides for itself.
    const bool attached = argument.find('=') != std::string_view::npos;
    if (attached && *optarg == '\0') return stop(OptionScan::Outcome::badValue, needs);

    if (&option == &kHelp) return stop(OptionScan::Outcome::help);
    if (&option == &kVersion) return stop(OptionScan::Outcome::version);
    if (!option.take(optarg == nullptr ? std::string_view() : std::string_view(optarg))) {
      return stop(OptionScan::Outcome::badValue, needs);
    }
  }
  // What "--" left.
  for (int i = optind; i < argc; ++i) scan.operands.emplace_back(argv[i]);
  return scan;
}

// A file in the result means run, even when it is an empty string; nullopt means exit with status.
// Callers must test for presence, not emptiness.
Invocation parseCommandLine(const Command& command, int argc, char** argv, std::ostream& out, std::ostream& err) {
  const auto refuse = [&](const std::string& problem) {
    return Invocation{std::nullopt, usageError(command, err, problem)};
  };
  OptionScan scan = scanOptions(command.options, argc, argv);
  switch (scan.outcome) {
    case OptionScan::Outcome::help:
      return {std::nullopt, help(command, out, err)};
    case OptionScan::Outcome::version:
      out << command.name << ' ' << VESK_VERSION << '\n';
      return {std::nullopt, flushedOutput(command.name, out, err)};
    case OptionScan::Outcome::unknownOption:
    case OptionScan::Outcome::badValue:
      return refuse(scan.problem);
    case OptionScan::Outcome::done:
      break;
  }
  std::vector<std::string>& files = scan.operands;
  if (!command.takesFile) {
    if (!files.empty()) return refuse("takes no operand, but was given " + files.front());
    return {std::string(), EX_OK};
  }
  if (files.size() != 1) return refuse("name exactly one FILE");
  return {std::move(files.front()), EX_OK};
}

// The returned option refers to item, which must outlive the scan. The whole text has to be a
// number: "12x" stops at the x and is refused, as are a sign and a value too large for size_t.
// item is assigned before that verdict, so it means something only if the scan succeeded.
Option itemOption(std::string_view help, std::optional<std::size_t>& item) {
  return {"item", "N", help,
          [&item](std::string_view text) {
            std::size_t number = 0;
            const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
            item = number;
            return !text.empty() && parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size();
          },
          "needs an item number (0 is the first)"};
}

bool isCount(std::string_view text) {
  // Eighteen digits reach at most 999999999999999999, which fits a signed 64-bit integer. Leading
  // zeros pass; signs and spaces do not.
  return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

Option countOption(std::string_view name, std::string_view help, std::string& limit) {
  return {name, "N", help,
          [&limit](std::string_view text) {
            // Kept as the digits typed, without conversion, and stored even when refused; limit
            // must outlive the option.
            limit = text;
            return isCount(text);
          },
          "needs a count (decimal digits)"};
}

int fail(std::string_view command, int status, std::string_view message) {
  std::cerr << command << ": " << message << '\n';
  return status;
}

}  // namespace vesk::cli
