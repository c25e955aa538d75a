// cli.hpp - the program's entry: command line, dispatch to one handler, exit status.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <vantorell_console/console.hpp>
#include <vantorell_console/text_output.hpp>

#include "commands.hpp"
#include "version.hpp"

namespace vantorell_reconciler {

enum class ExitCode : int { success = 0, handler_failed = 1, usage_error = 2 };

inline constexpr std::string_view PROGRAM_NAME = "vantorell-reconciler";

// The option of a subcommand that has one: its flags in the parser's form ("-p,--path"), the
// name help shows for its value, and the value it takes when not given.
struct OptionSpec {
  std::string_view flags;
  std::string_view value_name;
  std::string_view default_value;
};

using Handler = CommandStatus (*)(const Invocation&, Console&);

// One subcommand: its name, its summary in help, its option if it has one, and its handler.
struct CommandSpec {
  std::string_view name;
  std::string_view summary;
  std::optional<OptionSpec> option;
  Handler run;
};

// Every subcommand, in the order help lists them; the parser's definition and dispatch are both
// made from this table.
std::span<const CommandSpec> command_table();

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
  TextOutput& out;  // reports and help
  TextOutput& err;  // command-line and handler errors
  EnvironmentLookup environment;
  std::function<bool()> out_is_terminal;
  std::function<std::error_code()> out_error;  // why writing `out` failed, when known
};

// Runs the program on `args` (the first being the program's own name) and returns the exit
// status: 0 after a handler, help or version; 2 for a command-line error; 1 when a handler fails,
// memory runs out ("Error: out of memory") or anything else throws. No exception leaves it.
int run_cli(std::span<const std::string> args, ProcessIo& io);

}  // namespace vantorell_reconciler
