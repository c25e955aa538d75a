// batch_test_support.cpp - test folders and a run killed in the middle of its work.
#include "vantorell_batch/batch_test_support.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantorell_test {

// Gives each test a temporary folder of its own and runs the vantorell-batch executable from
// there. SetUp sets folder_, the state that write and listing build on, and TearDown deletes it
// with its contents. read and exists take a full path such as write returns, while listing gives
// bare names. run_and_kill does not use the folder: it spawns the program with a pipe as standard
// input, feeds it, and kills it while the pipe is still open.
void BatchTest::SetUp() {
  // mkdtemp replaces the X's inside this very string, so folder_ may be set only after the call
  // has succeeded.
  std::string pattern = testing::TempDir() + "vantorell-batch-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
}

void BatchTest::TearDown() { std::filesystem::remove_all(folder_); }

std::string BatchTest::write(const std::string& name, const std::string& text) const {
  std::string path = folder_ + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string BatchTest::read(const std::string& path) const {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool BatchTest::exists(const std::string& path) const { return std::filesystem::exists(path); }

std::vector<std::string> BatchTest::listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives entries in no fixed order; sorting lets a test compare the whole
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

ProgramRun BatchTest::batch(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env, OutputTarget target) {
  return run_program_at(VANTORELL_BATCH_EXECUTABLE, args, env, target);
}

bool run_and_kill(const std::vector<std::string>& args, const std::string& input,
                  const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv_text{VANTORELL_BATCH_EXECUTABLE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_text is complete, since adding a string could move the
  // others and leave these dangling.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2];
  // Close-on-exec keeps both original pipe ends out of the program; the dup2 copy lacks the flag
  // and stays open as its standard input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  if (spawned != 0) {
    ::close(in_pipe[1]);
    return false;
  }
  std::size_t written = 0;
  // One write may take only part of the input, so each pass goes on from what was written.
  while (written < input.size()) {
    const ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The program has taken all of it; let it mask and write what it holds before the kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in_pipe[1]);
  // A run that ended by itself before the kill leaves an ordinary exit status here and gives
  // false.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace vantorell_test
