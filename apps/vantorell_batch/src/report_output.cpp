// report_output.cpp - the colouring decision for standard output and the check of every write.
#include "report_output.hpp"

#include <cerrno>

#include <unistd.h>

namespace vantorell_batch {

// Layers the console over a stream over a buffer on the output descriptor, and finish settles at
// the end whether the whole report got through.
ReportOutput::ReportOutput(RunContext& context)
    : context_(context),
      buffer_(context.io.out_fd),
      stream_(&buffer_),
      console_(stream_, [&context] {
        return vantorell_reconciler::colouring_enabled(context.io.environment,
                                                       ::isatty(context.io.out_fd) == 1);
      }) {}

ExitCode ReportOutput::finish(ExitCode status) {
  // Flushing comes before the error is asked for, since a failure to write the last buffered text
  // shows only then.
  stream_.flush();
  const std::error_code error = buffer_.error();
  if (!error) return status;
  if (error.value() != EPIPE) {
    context_.messages.error("vantorell-batch: cannot write the report to standard output: " +
                            error.message());
  }
  return ExitCode::failed;
}

}  // namespace vantorell_batch
