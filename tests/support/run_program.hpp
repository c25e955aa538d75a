// run_program.hpp - runs the built executable as a user would and collects what it wrote.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantorell_test {

// Where the child's standard output goes.
enum class OutputTarget { capture, dev_full, closed, closed_pipe };

struct ProgramRun {
  int exit_status = -1;  // the status passed to exit, or -1 when a signal ended the child
  int signal = 0;        // the signal that ended the child, if any
  std::string out;
  std::string err;
};

// Runs the program with `args` (without the program name) in an environment holding only
// `environment`, with no standard input.
ProgramRun run_program(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& environment = {},
                       OutputTarget target = OutputTarget::capture);

// The same for another executable, named by its path.
ProgramRun run_program_at(const std::string& path, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& environment = {},
                          OutputTarget target = OutputTarget::capture);

// The subcommands, but help, in the order the program's own help lists them, so a test over all
// of them covers a new one the day it lands.
std::vector<std::string> listed_subcommands();

// Reads the two pipes (a descriptor below 0 is no pipe) to their ends without letting either
// fill up, closing each as it ends.
void read_both_pipes(int out_fd, int err_fd, std::string& out, std::string& err);

// The path of the built executable.
std::string program_path();

// The text of a golden file, or nullopt when it does not exist.
std::optional<std::string> read_golden(const std::string& name);

// Compares `actual` with the golden file `name`; with VANTORELL_UPDATE_GOLDEN=1 in the test's
// environment the file is rewritten instead and the comparison is reported as skipped work.
void expect_golden(const std::string& name, const std::string& actual);

// The environments the golden files are made in: colour forced on, and colour off.
std::map<std::string, std::string> colour_forced();
std::map<std::string, std::string> colour_off();

}  // namespace vantorell_test
