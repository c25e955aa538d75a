// main.cpp - hands the process arguments to the entry function and returns its status.
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <vantorell_console/fd_output.hpp>

#include "cli.hpp"

int main(int argc, char** argv) {
  using namespace vantorell_reconciler;
  const std::vector<std::string> args(argv, argv + argc);
  FdOutputBuffer out_buffer(STDOUT_FILENO);
  FdOutputBuffer err_buffer(STDERR_FILENO);
  std::ostream out(&out_buffer);
  std::ostream err(&err_buffer);
  ProcessIo io{out, err, process_environment(), [] { return ::isatty(STDOUT_FILENO) == 1; },
               [&out_buffer] { return out_buffer.error(); }};
  const int status = run_cli(args, io);
  err.flush();
  return status;
}
