#pragma once

// What the clipboard-snapshot commands share on their command lines: long
// options (--opt value or --opt=value) read with getopt_long, exactly one
// FILE operand, --help and --version, and "command: message" on standard
// error.

#include <cstddef>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ExitStatus.h"

namespace vesk::cli {

// One option; only the long form, spelled out in full.
struct Option {
  std::string_view name;       // without the leading "--"
  std::string_view valueName;  // "N" in the usage; empty for a flag
  std::string_view help;       // one line for --help
  // Takes the value (empty for a flag); false refuses it, and the usage
  // error then reads "--NAME " followed by `needs`.
  std::function<bool(std::string_view value)> take;
  std::string_view needs = "needs a value";
  // Given more than once, each value adds to the last: "..." in the usage.
  bool repeatable = false;
};

struct Command {
  std::string_view name;     // also the prefix of every message
  std::string_view summary;  // what it does, for --help
  std::vector<Option> options;
  // Whether a usage error says what is wrong before the usage line.
  bool namesUsageProblems = true;
  // Whether it runs on exactly one FILE; otherwise it takes no operand.
  bool takesFile = true;
};

// Either the FILE to run on (an empty one for a command without FILE), or the status to exit with once --help,
// --version or a usage error has been printed.
struct Invocation {
  std::optional<std::string> file;
  int status = EX_OK;
};

// Reads argv in order, handing each option to its `take`: options may follow
// FILE, "--" ends them and "-" is a FILE like any other.
Invocation parseCommandLine(const Command& command, int argc, char** argv, std::ostream& out = std::cout,
                            std::ostream& err = std::cerr);

// "usage: NAME [--opt VALUE] [--many VALUE]... FILE", without a line end
// (and without FILE for a command that takes none).
std::string usageLine(const Command& command);

// The scan of argv that parseCommandLine makes, for a command whose usage is
// its own (one with subcommands): argv[0] stands for the program, each
// option's `take` gets its value, and --help and --version, always known,
// are only reported. On a problem the scan stops.
struct OptionScan {
  enum class Outcome { done, help, version, unknownOption, badValue };
  Outcome outcome = Outcome::done;
  std::vector<std::string> operands;  // in order, "--" and what follows included
  // "unknown option --x", or "--opt needs a value" (the option's `needs`).
  std::string problem;
};
OptionScan scanOptions(const std::vector<Option>& options, int argc, char** argv);

// "--NAME VALUE", as usage lines and --help spell an option.
std::string spelled(const Option& option);
// The options, one a line, "  --NAME VALUE  help", aligned; --help and
// --version after them.
void writeOptionList(const std::vector<const Option*>& options, std::ostream& out);
// EX_OK once `out` took everything written to it; otherwise "command: cannot
// write the output" and EX_IOERR.
int flushedOutput(std::string_view command, std::ostream& out, std::ostream& err);

// "--item N": an item number (0 is the first) into `item`.
Option itemOption(std::string_view help, std::optional<std::size_t>& item);

// Whether `text` is a count as the helper takes it: 1 to 18 decimal digits.
bool isCount(std::string_view text);

// "--NAME N": a count of decimal digits, as the helper takes it, into `limit`.
Option countOption(std::string_view name, std::string_view help, std::string& limit);

// Prints "command: message" on standard error and returns `status`.
int fail(std::string_view command, int status, std::string_view message);

}  // namespace vesk::cli
