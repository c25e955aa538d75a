// main.cpp - hands the process arguments to the entry function and returns its status.
#include <string>
#include <vector>

#include <unistd.h>

#include <vantorell_console/fd_output.hpp>

#include "cli.hpp"

int main(int argc, char** argv) {
  using namespace vantorell_reconciler;
  const std::vector<std::string> args(argv, argv + argc);
  // Straight to the descriptors, with no C++ stream (whose locale set-up would cost more than
  // most runs' work).
  FdOutput out(STDOUT_FILENO);
  FdOutput err(STDERR_FILENO);
  ProcessIo io{out, err, process_environment(), [] { return ::isatty(STDOUT_FILENO) == 1; },
               [&out] { return out.error(); }};
  const int status = run_cli(args, io);
  err.flush();
  return status;
}
