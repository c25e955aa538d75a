// report_output.hpp - a report in the first program's form on standard output, and its end.
#pragma once

#include <ostream>

#include <vantorell_console/console.hpp>
#include <vantorell_console/fd_output.hpp>

#include "commands.hpp"

namespace vantorell_batch {

// The console a subcommand prints its report through: styled lines on standard output,
// coloured by the same rule as the other program (a terminal, NO_COLOR, CLICOLOR and
// CLICOLOR_FORCE).
class ReportOutput {
 public:
  explicit ReportOutput(RunContext& context);
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;

  vantorell_reconciler::Console& console() { return console_; }

  // Writes out what is left and returns `status`, or ExitCode::failed when the report could
  // not be written: quietly for a closed pipe, as other command-line tools end, else with a
  // message naming the cause.
  ExitCode finish(ExitCode status);

 private:
  RunContext& context_;
  vantorell_reconciler::FdOutputBuffer buffer_;
  std::ostream stream_;
  vantorell_reconciler::Console console_;
};

}  // namespace vantorell_batch
