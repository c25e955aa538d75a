// run_program.cpp - posix_spawn with pipes for both output streams.
#include "run_program.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vantorell_test {

namespace {

// Runs a program with given arguments and environment, and collects what it wrote and how it
// ended. run_program supplies the path of the built program to run_program_at, which makes the
// pipes, spawns the child, drains both pipes and only then waits for it. listed_subcommands takes
// its names from the help text of such a run, and the golden functions compare text with stored
// files. Failed system calls go through check, which reads errno, so errno must still hold the
// cause when it is called.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

// Polls both pipes together, because a child blocked on one full pipe would never finish while the
// parent waited on the other. It closes each descriptor at its end, so the caller must not. A
// negative descriptor counts as already finished.
void read_both_pipes(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  int open_count = 0;
  for (const pollfd& p : fds) open_count += p.fd >= 0 ? 1 : 0;
  std::array<char, 65536> buffer{};
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      check(false, "poll");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A hang-up without data also sets revents; the read then returns 0 and the pipe is closed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

std::string program_path() { return VANTORELL_EXECUTABLE; }

ProgramRun run_program(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& environment, OutputTarget target) {
  return run_program_at(program_path(), args, environment, target);
}

ProgramRun run_program_at(const std::string& path, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& environment,
                          OutputTarget target) {
  std::vector<std::string> argv_text{path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete, since a growing vector would move its
  // strings.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets these variables alone and inherits none of the test runner's.
  std::vector<std::string> env_text;
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Close-on-exec leaves the child only the copies that dup2 makes on its standard streams.
  check(::pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
  check(::pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");

  // A pipe whose reading end is gone before the child starts: every write to it fails.
  if (target == OutputTarget::closed_pipe) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  switch (target) {
    case OutputTarget::capture:
    case OutputTarget::closed_pipe:
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
      break;
    case OutputTarget::dev_full:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
    case OutputTarget::closed:
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  // The child starts with default signal handling, whatever the test runner set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags posix_spawn ignores both signal sets above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawn returns its error number instead of setting errno, so it is stored there for
  // check, after the closes that could change errno.
  if (spawned != 0) {
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    errno = spawned;
    check(false, "posix_spawn");
  }
  ProgramRun run;
  // Reading ends only because the parent has closed its own write ends. It comes before waitpid,
  // as a child with more output than a pipe holds cannot exit until it is read.
  read_both_pipes(out_pipe[0], err_pipe[0], run.out, run.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

std::vector<std::string> listed_subcommands() {
  const ProgramRun help = run_program({"--help"});
  std::vector<std::string> names;
  std::istringstream lines(help.out);
  std::string line;
  bool in_list = false;
  while (std::getline(lines, line)) {
    if (line == "Subcommands:") {
      in_list = true;
      continue;
    }
    // For "  bank  Text" the next space is at 6, so 6 - 2 = 4 characters give "bank". A name with
    // no space after it runs to the end of the line.
    if (!in_list || line.size() < 3 || line[0] != ' ') continue;
    const std::string name = line.substr(2, line.find(' ', 2) - 2);
    if (name != "help") names.push_back(name);
  }
  return names;
}

std::optional<std::string> read_golden(const std::string& name) {
  std::ifstream file(std::string(VANTORELL_GOLDEN_DIR) + "/" + name, std::ios::binary);
  // A missing file gives nullopt, which keeps it apart from an empty one.
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void expect_golden(const std::string& name, const std::string& actual) {
  const char* update = std::getenv("VANTORELL_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream file(std::string(VANTORELL_GOLDEN_DIR) + "/" + name, std::ios::binary);
    file << actual;
    // An updating run fails on purpose, so it cannot pass as a real comparison.
    ADD_FAILURE() << "rewrote golden file " << name << " for review; run again without "
                  << "VANTORELL_UPDATE_GOLDEN";
    return;
  }
  const std::optional<std::string> expected = read_golden(name);
  ASSERT_TRUE(expected.has_value()) << "missing golden file " << name;
  EXPECT_EQ(*expected, actual) << "golden file " << name;
}

std::map<std::string, std::string> colour_forced() { return {{"CLICOLOR_FORCE", "1"}}; }
std::map<std::string, std::string> colour_off() { return {{"NO_COLOR", "1"}}; }

}  // namespace vantorell_test
