// batch_cli.hpp - the entry of vantorell-batch: command line, one subcommand, exit status.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <vantorell_console/environment.hpp>

namespace vantorell_batch {

enum class ExitCode : int { success = 0, failed = 1, usage_error = 2 };

inline constexpr std::string_view PROGRAM_NAME = "vantorell-batch";

// What a run reads and writes besides its arguments and files.
struct BatchIo {
  int out_fd;         // tables written to standard output
  std::ostream& err;  // messages and the summary
  int err_fd;         // the progress line, drawn from another thread
  vantorell_reconciler::EnvironmentLookup environment;
  bool err_is_terminal = false;
  // The process ends once run_batch returns: the large tables a command holds at its end are
  // left to the system, which takes their memory back at once, not freed piece by piece.
  bool process_ends_after = false;
};

// Runs the program on `args` (the first being the program's own name) and returns the exit
// status: 0 done, 1 an error in the data or the system, 2 a command-line error.
int run_batch(std::span<const std::string> args, BatchIo& io);

}  // namespace vantorell_batch
