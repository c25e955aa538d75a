// commands.hpp - the subcommands of vantorell-batch and what each is handed when it runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "batch_cli.hpp"
#include "messages.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace vantorell_batch {

// What a subcommand works with besides its own options.
struct RunContext {
  BatchIo& io;
  Messages& messages;
  unsigned threads;  // from --threads: at least 1
  bool quiet;        // -q: no progress line and no summary
};

// Keeps `held` until the process ends when it ends after the command (BatchIo says so); else
// frees it now.
void keep_until_process_end(const RunContext& context, std::shared_ptr<void> held);

// The same for `items`, moved from.
template <typename... Items>
void leave_to_process_end(const RunContext& context, Items&... items) {
  keep_until_process_end(context, std::make_shared<std::tuple<Items...>>(std::move(items)...));
}

// Runs the parsed subcommand and returns the exit status.
using CommandRun = std::function<ExitCode(RunContext&)>;

// Each adds its subcommand to the program's command line and returns what runs it; the options
// it parses live as long as the returned function.
CommandRun add_join_command(CLI::App& program);
CommandRun add_dedup_command(CLI::App& program);
CommandRun add_mask_command(CLI::App& program);
CommandRun add_bank_command(CLI::App& program);
CommandRun add_itc_command(CLI::App& program);
CommandRun add_mask_db_command(CLI::App& program);
CommandRun add_vacuum_command(CLI::App& program);
CommandRun add_xbrl_command(CLI::App& program);

}  // namespace vantorell_batch
