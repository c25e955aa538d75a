// batch_cli.cpp - the command-line definition, the choice of one subcommand, and its run.
#include "batch_cli.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <sstream>
#include <system_error>
#include <vector>

#include <unistd.h>
#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "work_pool.hpp"

namespace vantorell_batch {

namespace {

// Turns an argument list into the run of one subcommand and an exit status. build_definition
// gathers the CLI11 app and the variables its options write into, and pairs each table subcommand
// with the callable that runs it. run_batch parses first, because the thread count, the quiet flag
// and the help topic hold the user's choices only after that, then prints help or calls the
// matching callable. Help text is built in a string stream before write_out sends it to the
// descriptor, so a failed write can still change the exit status.
constexpr std::string_view ABOUT =
    "Vantorell batch: the reconciler's engines on your own tables (CSV, tab-separated or Excel), "
    "SQLite databases and XBRL filings";
constexpr std::string_view HELP_SUMMARY = "Print this message or the help of the given subcommand";
constexpr unsigned MOST_THREADS = 1024;

struct CommandSpec {
  // Must equal the name that add registers, since build_definition looks the subcommand up by it
  // and CLI11 throws when there is none.
  std::string_view name;
  CommandRun (*add)(CLI::App&);
};

// Every subcommand, in the order help lists them; one a line.
// clang-format off
const CommandSpec COMMANDS[] = {
    {"join", add_join_command},
    {"dedup", add_dedup_command},
    {"mask", add_mask_command},
    {"mask-db", add_mask_db_command},
    {"itc", add_itc_command},
    {"bank", add_bank_command},
    {"vacuum", add_vacuum_command},
    {"xbrl", add_xbrl_command},
};
// clang-format on

struct Definition {
  CLI::App app{std::string(ABOUT), std::string(PROGRAM_NAME)};
  // CLI11 keeps references to this field, quiet and help_topics, so the Definition has to stay at
  // one address and outlive the parse.
  unsigned threads = 0;
  bool quiet = false;
  // The pointers are owned by app; help is kept apart because it has no CommandRun.
  std::vector<std::pair<CLI::App*, CommandRun>> commands;
  CLI::App* help = nullptr;
  std::vector<std::string> help_topics;
};

std::unique_ptr<Definition> build_definition() {
  auto definition = std::make_unique<Definition>();
  CLI::App& app = definition->app;
  app.set_version_flag("-V,--version",
                       std::string(PROGRAM_NAME) + " " + std::string(VANTORELL_VERSION));
  // A command line with no subcommand is a parse error and ends with status 2.
  app.require_subcommand(1, 1);
  // Lets --threads and -q stand after the subcommand too. New subcommands inherit this setting
  // when they are created, so it has to come before the loop below.
  app.fallthrough();
  // Set before parsing, so the value stays when --threads is not given; a given 0 or 1025 is
  // refused, 1 and 1024 are taken.
  definition->threads = available_cores();
  app.add_option("--threads", definition->threads,
                 "Threads to work with (default: the cores this process may use); every output "
                 "is the same for any number")
      ->type_name("N")
      ->check(CLI::Range(1U, MOST_THREADS));
  app.add_flag("-q,--quiet", definition->quiet, "No progress line and no summary");
  app.footer(
      "Tables are UTF-8 CSV (RFC 4180) or, for names ending in .tsv or with -d '\\t', "
      "tab-separated; the first line is the header, and - reads standard input. A sheet of an "
      "Excel workbook (.xlsx, or .xls from Excel 97-2003) is read as a table too (--sheet NAME, "
      "by default the first), its header the first row with two or more values. Columns are "
      "named by their header name or by number. Output goes to standard output or to -o FILE "
      "(an Excel workbook when it ends in .xlsx), which appears only when complete. Exit status: "
      "0 done, 1 an error in the data or the system, 2 a command-line error.\n");
  for (const CommandSpec& spec : COMMANDS) {
    CommandRun run = spec.add(app);
    definition->commands.emplace_back(app.get_subcommand(std::string(spec.name)), std::move(run));
  }
  definition->help = app.add_subcommand("help", std::string(HELP_SUMMARY));
  // Zero or one topic: a bare help shows the whole program, help join only that subcommand.
  definition->help->add_option("SUBCOMMAND", definition->help_topics)
      ->expected(0, 1)
      ->type_name("");
  return definition;
}

// Fills out only on success; an unknown topic goes to io.err and leaves out empty. The topic help
// itself counts as unknown, as it is not in commands.
ExitCode print_help(BatchIo& io, Definition& definition, std::ostream& out) {
  if (definition.help_topics.empty()) {
    // Asks the formatter directly: app.help() would pass on to the parsed subcommand, here help,
    // and print that one's text.
    out << definition.app.get_formatter()->make_help(&definition.app, std::string(PROGRAM_NAME),
                                                     CLI::AppFormatMode::Normal);
    return ExitCode::success;
  }
  const std::string& topic = definition.help_topics.front();
  for (const auto& [command, run] : definition.commands) {
    if (command->get_name() == topic) {
      out << command->help(std::string(PROGRAM_NAME));
      return ExitCode::success;
    }
  }
  io.err << "The subcommand " << topic << " is not known to help\n"
         << "Run with --help for more information.\n";
  return ExitCode::usage_error;
}

// Help and version go to standard output through its descriptor, like the tables.
bool write_out(int fd, const std::string& text) {
  std::string_view left = text;
  while (!left.empty()) {
    // A pipe or terminal may take fewer bytes than offered: if 4096 of 5000 are taken, the next
    // round offers the remaining 904.
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0) {
      // A signal came before any byte was written, so the same bytes are offered again. On other
      // errors errno is left for the caller's message.
      if (errno == EINTR) continue;
      return false;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Does nothing when the process lives on, so the caller's reference is then released as usual. The
// list has no lock, so calls must not overlap.
void keep_until_process_end(const RunContext& context, std::shared_ptr<void> held) {
  if (!context.io.process_ends_after) return;
  // Never destroyed: the system takes it back with the process.
  static auto* const kept = new std::vector<std::shared_ptr<void>>();
  kept->push_back(std::move(held));
}

int run_batch(std::span<const std::string> args, BatchIo& io) {
  const std::unique_ptr<Definition> definition = build_definition();
  // CLI11 takes a vector of arguments last first. The program's own name thus ends up at the back
  // and is dropped: vantorell-batch, join, a.csv becomes a.csv, join.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();
  std::ostringstream help_out;
  try {
    definition->app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help and --version as exceptions too, with the success code and their text
    // in help_out; real errors are printed to io.err, and their various codes all become 2.
    const int code = definition->app.exit(error, help_out, io.err);
    if (code == static_cast<int>(CLI::ExitCodes::Success)) {
      if (!write_out(io.out_fd, help_out.str())) {
        io.err << "vantorell-batch: cannot write to standard output: "
               << std::generic_category().message(errno) << '\n';
        return static_cast<int>(ExitCode::failed);
      }
      return static_cast<int>(ExitCode::success);
    }
    return static_cast<int>(ExitCode::usage_error);
  }
  if (definition->help->parsed()) {
    const ExitCode status = print_help(io, *definition, help_out);
    if (status == ExitCode::success && !write_out(io.out_fd, help_out.str())) {
      io.err << "vantorell-batch: cannot write to standard output: "
             << std::generic_category().message(errno) << '\n';
      return static_cast<int>(ExitCode::failed);
    }
    return static_cast<int>(status);
  }
  Messages messages(io.err, definition->quiet);
  RunContext context{io, messages, definition->threads, definition->quiet};
  for (auto& [command, run] : definition->commands) {
    // At most one subcommand is parsed, so the first match decides the exit status.
    if (!command->parsed()) continue;
    // Memory or threads that the system refuses end the run with a message, never an abort.
    try {
      return static_cast<int>(run(context));
    } catch (const std::bad_alloc&) {
      messages.error("vantorell-batch: out of memory");
    } catch (const std::system_error& error) {
      messages.error(std::string("vantorell-batch: ") + error.what());
    }
    // Reached only after one of the two handlers above has reported its message.
    return static_cast<int>(ExitCode::failed);
  }
  return static_cast<int>(ExitCode::usage_error);
}

}  // namespace vantorell_batch
