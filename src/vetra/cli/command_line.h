// The vetra command table: sub-commands, flags and help texts, parsed into a ParsedCommand.
// Help and usage errors are printed here; running a command is the command module's job.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace cli {

inline constexpr int64_t kDefaultExecutionsLimit = 20;

struct ParsedCommand {
  std::string name;  // "run-suite", "version", ...
  std::map<std::string, std::string> text;                // text flags by long name
  std::map<std::string, std::vector<std::string>> lists;  // list flags, commas split
  std::map<std::string, bool> bools;
  double timeoutMultiplier = 1;
  int port = 0;
  int64_t portValue = 0;  // as typed, for the range check
  int64_t limit = kDefaultExecutionsLimit;  // list-executions --limit; 0 lists all

  std::string Text(const std::string& flag) const;
  std::vector<std::string> List(const std::string& flag) const;
  bool Bool(const std::string& flag) const;
};

struct ResolveOutcome {
  std::optional<ParsedCommand> command;  // absent: help was shown or the line was rejected
  std::optional<base::Error> error;      // the parser's error when the line was rejected
};

// Parses `args` (without the program name). `productsDescription` is the short description
// of list-supported-products, which depends on the installed suites.
ResolveOutcome ResolveCommandFromCliOrPrintHelp(const std::vector<std::string>& args,
                                                const std::string& productsDescription, std::ostream& out,
                                                std::ostream& err);

// Console level of a selected command ("" = none selected).
base::log::Level ConsoleLevelFor(const std::string& command);
// Ping metric collected when the command runs.
std::string PingMetricFor(const std::string& command);

}  // namespace cli
