// main.cpp - hands the process arguments to the entry function and returns its status.
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <vantorell_console/fd_output.hpp>

#include "batch_cli.hpp"

int main(int argc, char** argv) {
  using namespace vantorell_batch;
  const std::vector<std::string> args(argv, argv + argc);
  vantorell_reconciler::FdOutputBuffer err_buffer(STDERR_FILENO);
  std::ostream err(&err_buffer);
  BatchIo io{STDOUT_FILENO, err, STDERR_FILENO, vantorell_reconciler::process_environment(),
             ::isatty(STDERR_FILENO) == 1};
  io.process_ends_after = true;
  const int status = run_batch(args, io);
  err.flush();
  return status;
}
