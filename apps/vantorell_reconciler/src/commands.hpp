// commands.hpp - the command handlers, one per subcommand, and what the shell hands them.
#pragma once

#include <string>

#include <vantorell_console/command_status.hpp>
#include <vantorell_console/console.hpp>
#include <vantorell_reconciler/hash_join.hpp>

namespace vantorell_reconciler {

// What the shell hands a handler: the value of its option (empty for commands without one) and
// the environment, for the settings a handler reads.
struct Invocation {
  std::string value;
  EnvironmentLookup environment;
};

CommandStatus run_demo_command(const Invocation& args, Console& console);
CommandStatus run_itc_command(const Invocation& args, Console& console);
CommandStatus run_bank_command(const Invocation& args, Console& console);
CommandStatus run_join_command(const Invocation& args, Console& console);
// The join report with its join timed by `now`, so a test can fix the time it prints.
CommandStatus run_join_command(const Invocation& args, Console& console, const JoinClock& now);
CommandStatus run_dpdp_command(const Invocation& args, Console& console);
CommandStatus run_dedup_command(const Invocation& args, Console& console);
CommandStatus run_xbrl_command(const Invocation& args, Console& console);
CommandStatus run_vacuum_command(const Invocation& args, Console& console);

}  // namespace vantorell_reconciler
