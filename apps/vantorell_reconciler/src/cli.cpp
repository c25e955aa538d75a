// cli.cpp - the command table, its CLI11 definition, and the run of one handler.
#include "cli.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <vantorell_text/utf8.hpp>

#include "commands.hpp"

namespace vantorell_reconciler {

namespace {

constexpr std::string_view ABOUT =
    "Vantorell Data Reconciler & Privacy Guard - 3-Way GST 2B ITC Reconciler, Bank PDF "
    "Transmuter & DPDP Shield";
constexpr std::string_view HELP_COMMAND = "help";
constexpr std::string_view HELP_SUMMARY =
    "Print this message or the help of the given subcommand(s)";
constexpr std::string_view DEFAULT_COMMAND = "demo";

const CommandSpec COMMANDS[] = {
    {"demo", "Run comprehensive audit demonstration across all 17 reconciler sub-engines",
     std::nullopt, run_demo_command},
    {"itc", "Run 3-Way GST 2B vs Purchase Register ITC reconciliation", std::nullopt,
     run_itc_command},
    {"bank", "Parse and categorize bank statement transactions from PDF text",
     OptionSpec{"-p,--path", "PATH", "statement.txt"}, run_bank_command},
    {"join", "Fast 1,000,000-row Excel VLOOKUP in-memory hash join", std::nullopt,
     run_join_command},
    {"dpdp", "Anonymize and generate synthetic test records for DPDP Act 2023 compliance",
     OptionSpec{"-p,--pan", "PAN", "ABCDE1234F"}, run_dpdp_command},
    {"dedup", "Fuzzy entity resolution and golden record deduplication", std::nullopt,
     run_dedup_command},
    {"xbrl", "Validate corporate MCA21 / SEBI XBRL balance sheet filings", std::nullopt,
     run_xbrl_command},
    {"vacuum", "Optimize and vacuum SQLite database file",
     OptionSpec{"-p,--path", "PATH", "local.db"}, run_vacuum_command},
};

const CommandSpec* find_command(std::string_view name) {
  const auto it = std::find_if(std::begin(COMMANDS), std::end(COMMANDS),
                               [&](const CommandSpec& spec) { return spec.name == name; });
  return it == std::end(COMMANDS) ? nullptr : &*it;
}

// The parsed command line: the chosen subcommand's place in the table and its option value.
struct Definition {
  CLI::App app{std::string(ABOUT), std::string(PROGRAM_NAME)};
  std::vector<CLI::App*> subcommands;  // parallel to COMMANDS
  std::vector<std::string> values;     // parallel to COMMANDS
  CLI::App* help = nullptr;
  std::vector<std::string> help_topics;
};

// The long flag of an option ("--path" of "-p,--path").
std::string_view long_flag(const OptionSpec& option) {
  const std::size_t comma = option.flags.rfind(',');
  return comma == std::string_view::npos ? option.flags : option.flags.substr(comma + 1);
}

// An option takes exactly one text, and the empty text is one: "--path=" gives the empty path.
// The parser would drop an empty text after "=" and report the value as missing, so the token
// is handed to it as the flag followed by an empty argument, the form it reads as given.
std::vector<std::string> split_empty_values(std::span<const std::string> args) {
  std::vector<std::string> tokens;
  tokens.reserve(args.size() + 1);
  for (const std::string& arg : args) {
    const bool empty_value =
        arg.size() > 3 && arg.starts_with("--") && arg.back() == '=' &&
        std::any_of(std::begin(COMMANDS), std::end(COMMANDS), [&](const CommandSpec& spec) {
          return spec.option &&
                 long_flag(*spec.option) == std::string_view(arg).substr(0, arg.size() - 1);
        });
    if (empty_value) {
      tokens.emplace_back(arg, 0, arg.size() - 1);
      tokens.emplace_back();
    } else {
      tokens.push_back(arg);
    }
  }
  return tokens;
}

std::unique_ptr<Definition> build_definition() {
  auto definition = std::make_unique<Definition>();
  CLI::App& app = definition->app;
  app.set_version_flag("-V,--version",
                       std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION));
  app.require_subcommand(0, 1);
  definition->values.resize(std::size(COMMANDS));
  for (std::size_t i = 0; i < std::size(COMMANDS); ++i) {
    const CommandSpec& spec = COMMANDS[i];
    CLI::App* sub = app.add_subcommand(std::string(spec.name), std::string(spec.summary));
    if (spec.option) {
      sub->add_option(std::string(spec.option->flags), definition->values[i])
          ->type_name(std::string(spec.option->value_name))
          ->default_val(std::string(spec.option->default_value));
    }
    definition->subcommands.push_back(sub);
  }
  definition->help = app.add_subcommand(std::string(HELP_COMMAND), std::string(HELP_SUMMARY));
  definition->help->add_option("SUBCOMMAND", definition->help_topics)
      ->expected(0, 1)
      ->type_name("");
  return definition;
}

// A usage error in the parser's own form, on standard error.
int usage_error(ProcessIo& io, const std::string& message) {
  io.err.write(message + "\nRun with --help for more information.\n");
  return static_cast<int>(ExitCode::usage_error);
}

// Reports a handler's error; a closed pipe on standard output ends the run quietly.
int handler_error(ProcessIo& io, const CommandStatus& status) {
  const std::error_code cause = io.out_error ? io.out_error() : std::error_code{};
  if (cause == std::errc::broken_pipe) return static_cast<int>(ExitCode::handler_failed);
  std::vector<std::string> causes = status.causes();
  if (cause) causes.push_back(cause.message());
  std::string report = "Error: " + status.message() + '\n';
  if (!causes.empty()) {
    report += "\nCaused by:\n";
    for (const std::string& c : causes) report += "    " + c + '\n';
  }
  io.err.write(report);
  return static_cast<int>(ExitCode::handler_failed);
}

// Help and version text is output like a report: it must reach standard output.
int finish_output(ProcessIo& io) {
  if (!io.out.flush()) {
    return handler_error(io, CommandStatus::error("cannot write to standard output"));
  }
  return static_cast<int>(ExitCode::success);
}

int print_help(ProcessIo& io, Definition& definition) {
  if (definition.help_topics.empty()) {
    // App::help would describe the help subcommand itself, which is the one selected.
    io.out.write(definition.app.get_formatter()->make_help(
        &definition.app, std::string(PROGRAM_NAME), CLI::AppFormatMode::Normal));
    return finish_output(io);
  }
  const std::string& topic = definition.help_topics.front();
  if (topic == HELP_COMMAND) {
    io.out.write(definition.help->help(std::string(PROGRAM_NAME)));
    return finish_output(io);
  }
  const CommandSpec* spec = find_command(topic);
  if (spec == nullptr) {
    return usage_error(io, "The subcommand " + topic + " is not known to help");
  }
  const auto index = static_cast<std::size_t>(spec - std::begin(COMMANDS));
  io.out.write(definition.subcommands[index]->help(std::string(PROGRAM_NAME)));
  return finish_output(io);
}

// The command line of the commonest runs, read without the parser: no arguments, or the name of
// one subcommand alone (its option, if any, at its default). The parser would read them the same
// way; building its definition is most of the work of such a short run.
std::optional<Cli> read_plain_command_line(std::span<const std::string> args) {
  if (args.size() <= 1) return Cli{};
  if (args.size() > 2) return std::nullopt;
  const CommandSpec* spec = find_command(args[1]);
  if (spec == nullptr) return std::nullopt;
  std::string value = spec->option ? std::string(spec->option->default_value) : std::string();
  return Cli{Command{spec->name, std::move(value)}};
}

// Parses the whole command line with CLI11. Help, version and errors are handled here, and then
// the run's exit status is returned instead of a Cli.
std::variant<Cli, int> parse_command_line(std::span<const std::string> args, ProcessIo& io) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!vantorell_text::is_valid_utf8(args[i])) {
      return usage_error(io, "Argument " + std::to_string(i) + " is not valid UTF-8");
    }
  }

  const std::unique_ptr<Definition> definition = build_definition();
  // CLI11 takes the arguments last first.
  const std::vector<std::string> tokens =
      split_empty_values(args.subspan(std::min<std::size_t>(1, args.size())));
  std::vector<std::string> reversed(tokens.rbegin(), tokens.rend());
  try {
    definition->app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // The parser writes its messages to streams; they are passed on as they stand.
    std::ostringstream out;
    std::ostringstream err;
    const int code = definition->app.exit(error, out, err);
    io.out.write(out.view());
    io.err.write(err.view());
    if (code == static_cast<int>(CLI::ExitCodes::Success)) return finish_output(io);
    return static_cast<int>(ExitCode::usage_error);
  }

  if (definition->help->parsed()) return print_help(io, *definition);

  Cli cli;
  for (std::size_t i = 0; i < std::size(COMMANDS); ++i) {
    if (definition->subcommands[i]->parsed()) {
      cli.command = Command{COMMANDS[i].name, std::move(definition->values[i])};
    }
  }
  return cli;
}

// Parses the command line and runs one handler; what a handler throws is the caller's.
int run_unguarded(std::span<const std::string> args, ProcessIo& io) {
  std::optional<Cli> cli = read_plain_command_line(args);
  if (!cli) {
    std::variant<Cli, int> parsed = parse_command_line(args, io);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    cli = std::move(std::get<Cli>(parsed));
  }

  // A run without a subcommand is the audit demonstration.
  Command command = cli->command.value_or(Command{DEFAULT_COMMAND, {}});
  const CommandSpec* spec = find_command(command.name);

  Console console(io.out, [&io] {
    return colouring_enabled(io.environment, io.out_is_terminal && io.out_is_terminal());
  });
  const CommandStatus status =
      spec->run(Invocation{std::move(command.value), io.environment}, console);
  if (!status.is_ok()) return handler_error(io, status);
  return static_cast<int>(ExitCode::success);
}

// A failure that ends the run as a handler error; should even its report fail, the status alone
// says so.
int report_failure(ProcessIo& io, std::string_view message) {
  try {
    return handler_error(io, CommandStatus::error(std::string(message)));
  } catch (...) {
    return static_cast<int>(ExitCode::handler_failed);
  }
}

}  // namespace

std::span<const CommandSpec> command_table() { return COMMANDS; }

// Engines never fail on their input, but memory may run out anywhere (the text module reports
// ICU's failures the same way, as std::bad_alloc), and no exception leaves the entry.
int run_cli(std::span<const std::string> args, ProcessIo& io) {
  try {
    return run_unguarded(args, io);
  } catch (const std::bad_alloc&) {
    return report_failure(io, "out of memory");
  } catch (const std::exception& error) {
    return report_failure(io, error.what());
  }
}

}  // namespace vantorell_reconciler
