#pragma once

// clipboard-snapshot-history's command line: a subcommand, then its own
// long options (read with getopt_long, as every command of ours reads them:
// --opt value or --opt=value, full names only, anywhere among the operands,
// "--" ending them) and operands. --history-file FILE may also stand before the
// subcommand; --help and --version there are the command's, after it the
// subcommand's.

#include <cstddef>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"

namespace vesk::history {

inline constexpr std::string_view kCommand = "clipboard-snapshot-history";

struct Subcommand {
  std::string_view name;
  std::string_view operands;  // as the usage shows them: "ID", "[ID]", "ID...", "" for none
  std::string_view summary;   // one line for the command's --help
  std::string_view help;      // what the subcommand's --help says of it
  std::vector<cli::Option> options;
  std::size_t minimumOperands = 0;
  std::size_t maximumOperands = 0;
};

inline constexpr std::size_t kAnyNumber = std::numeric_limits<std::size_t>::max();

// The subcommand to run and its operands, or (subcommand null) the status to
// exit with once --help, --version or a usage error has been printed.
struct Invocation {
  const Subcommand* subcommand = nullptr;
  std::vector<std::string> operands;
  int status = EX_OK;
};

// `global` is what may stand before the subcommand (--history-file); each
// subcommand lists it again among its own options.
Invocation parseHistoryCommandLine(const std::vector<Subcommand>& subcommands, const cli::Option& global, int argc,
                                   char** argv, std::ostream& out = std::cout, std::ostream& err = std::cerr);

// "usage: clipboard-snapshot-history list [--history-file FILE] [--json]...", without a line end.
std::string usageLine(const Subcommand& subcommand);

// A usage error: "clipboard-snapshot-history: PROBLEM" and the subcommand's
// usage line on standard error; EX_USAGE.
int usageError(const Subcommand& subcommand, std::string_view problem, std::ostream& err = std::cerr);

}  // namespace vesk::history
