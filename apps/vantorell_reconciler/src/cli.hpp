// cli.hpp - the program's entry: command line, dispatch to one handler, exit status.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <system_error>

#include <vantorell_console/console.hpp>

namespace vantorell_reconciler {

enum class ExitCode : int { success = 0, handler_failed = 1, usage_error = 2 };

inline constexpr std::string_view PROGRAM_NAME = "vantorell-reconciler";
inline constexpr std::string_view PROGRAM_VERSION = "1.0.0";

// One subcommand as given on the command line: its name and the value of its option (the path
// of bank and vacuum, the PAN of dpdp; empty for the others).
struct Command {
  std::string_view name;
  std::string value;
};

// The parsed command line: the subcommand given, or none (which runs the demonstration).
struct Cli {
  std::optional<Command> command;
};

// What a run reads and writes besides its arguments.
struct ProcessIo {
  std::ostream& out;  // reports and help
  std::ostream& err;  // command-line and handler errors
  EnvironmentLookup environment;
  std::function<bool()> out_is_terminal;
  std::function<std::error_code()> out_error;  // why writing `out` failed, when known
};

// Runs the program on `args` (the first being the program's own name) and returns the exit
// status: 0 after a handler, help or version; 2 for a command-line error; 1 when a handler fails,
// memory runs out ("Error: out of memory") or anything else throws. No exception leaves it.
int run_cli(std::span<const std::string> args, ProcessIo& io);

}  // namespace vantorell_reconciler
