// isolation_test.cpp - every subcommand, traced and under memcheck: it opens no file, creates no
// socket, starts no thread or process, writes only to standard output and error, leaks nothing.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace {

using vantorell_test::listed_subcommands;
using vantorell_test::program_path;
using vantorell_test::run_program;

// Argument lists that reach every handler and every kind of exit.
std::vector<std::vector<std::string>> runs_to_check() {
  std::vector<std::vector<std::string>> runs = {{}, {"--help"}, {"--version"}, {"no-such"}};
  for (const std::string& name : listed_subcommands()) runs.push_back({name});
  return runs;
}

// The environments of the checked runs: every colour setting, and a salt setting.
std::vector<std::map<std::string, std::string>> environments() {
  return {{},
          {{"CLICOLOR_FORCE", "1"}},
          {{"NO_COLOR", "1"}},
          {{"CLICOLOR", "0"}},
          {{"CLICOLOR_FORCE", "\xff"}, {"VANTORELL_MASK_SALT", "operator salt"}},
          {{"VANTORELL_MASK_SALT", "\xc3"}}};
}

bool tool_available(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string temporary_path(const std::string& stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + stem + "." + std::to_string(::getpid());
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs `command` through the shell with `environment` only and returns its exit status.
int run_traced(const std::string& command, const std::map<std::string, std::string>& environment) {
  std::string env = "env -i";
  for (const auto& [name, value] : environment) env += " '" + name + "=" + value + "'";
  return std::system((env + " " + command).c_str());
}

std::string quoted(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += " '" + a + "'";
  return text;
}

TEST(IsolationTest, TouchesNothingButItsOwnStreams) {
#if !VANTORELL_STATIC_EXECUTABLE
  GTEST_SKIP() << "the dynamically linked (sanitizer) build maps its loader's files";
#endif
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string log = temporary_path("vantorell-strace");
  // Everything that could open, create, connect, start or write.
  const std::string traced =
      "open,openat,openat2,creat,mknod,mknodat,mkdir,mkdirat,unlink,unlinkat,rename,renameat,"
      "renameat2,truncate,ftruncate,link,linkat,symlink,symlinkat,socket,socketpair,connect,bind,"
      "clone,clone3,fork,vfork,execve,execveat,write,writev,pwrite64,pwritev,pwritev2,sendto,"
      "sendmsg,sendfile,splice,memfd_create,shmget,mq_open,inotify_init1,io_uring_setup";
  // strace -f starts every line with the process id.
  const std::regex execve_self("^[0-9]+ +execve\\(");
  const std::regex std_write("^[0-9]+ +(write|writev)\\([12],");
  const std::regex exit_line("^[0-9]+ +\\+\\+\\+ (exited|killed)");
  for (const auto& environment : environments()) {
    for (const auto& args : runs_to_check()) {
      SCOPED_TRACE(testing::PrintToString(args) + " " + testing::PrintToString(environment));
      const std::string command = "strace -f -qq -o '" + log + "' -e trace=" + traced + " '" +
                                  program_path() + "'" + quoted(args) + " >/dev/null 2>&1";
      run_traced(command, environment);
      std::istringstream lines(read_file(log));
      std::string line;
      int execs = 0;
      int lines_seen = 0;
      while (std::getline(lines, line)) {
        ++lines_seen;
        if (std::regex_search(line, execve_self) && ++execs == 1) continue;
        if (std::regex_search(line, std_write) || std::regex_search(line, exit_line)) continue;
        ADD_FAILURE() << "unexpected system call: " << line;
      }
      EXPECT_EQ(1, execs);
      EXPECT_GT(lines_seen, 0) << "strace wrote no log";
    }
  }
  std::remove(log.c_str());
}

// The static executable has no loader of its own (no PT_INTERP): nothing but its own file is
// mapped at start.
TEST(IsolationTest, StaticExecutableHasNoLoader) {
#if !VANTORELL_STATIC_EXECUTABLE
  GTEST_SKIP() << "the shared build is linked by the toolchain's defaults";
#else
  const std::string image = read_file(program_path());
  ASSERT_GE(image.size(), 64U);
  const auto number = [&image](std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes; i-- > 0;) {
      value = value << 8 | static_cast<unsigned char>(image.at(at + i));
    }
    return value;
  };
  ASSERT_EQ(std::string("\x7f") + "ELF", image.substr(0, 4));
  const std::uint64_t headers = number(32, 8);
  const std::uint64_t header_size = number(54, 2);
  for (std::uint64_t k = 0; k < number(56, 2); ++k) {
    EXPECT_NE(3U, number(static_cast<std::size_t>(headers + k * header_size), 4)) << "PT_INTERP";
  }
#endif
}

// The hash indexes' seed is drawn afresh by every process, even by one loaded at a fixed
// address, where a seed made of an address of the program's own would be the same every run.
TEST(IsolationTest, HashSeedDiffersBetweenRuns) {
  std::set<std::string> hashes;
  constexpr int RUNS = 4;
  for (int run = 0; run < RUNS; ++run) {
    const vantorell_test::ProgramRun probe =
        vantorell_test::run_program_at(VANTORELL_HASH_SEED_PROBE, {});
    ASSERT_EQ(0, probe.exit_status) << probe.err;
    ASSERT_FALSE(probe.out.empty());
    hashes.insert(probe.out);
  }
  EXPECT_EQ(static_cast<std::size_t>(RUNS), hashes.size());
}

// Memcheck replaces the allocator of the shared C library, so it runs the same program linked
// against it; the sanitizer build, which checks memory itself, skips this.
TEST(IsolationTest, MemcheckFindsNoErrorsOrLeaks) {
#if VANTORELL_SANITIZED
  GTEST_SKIP() << "the sanitizer build checks memory itself";
#endif
  if (!tool_available("valgrind")) GTEST_SKIP() << "valgrind is not installed";
  for (const auto& args : runs_to_check()) {
    SCOPED_TRACE(testing::PrintToString(args));
    const std::string command =
        "valgrind -q --error-exitcode=97 --leak-check=full --show-leak-kinds=all "
        "--errors-for-leak-kinds=all '" VANTORELL_MEMCHECK_EXECUTABLE "'" +
        quoted(args) + " >/dev/null 2>&1";
    const int status = run_traced(command, {{"CLICOLOR_FORCE", "1"}});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(97, WEXITSTATUS(status)) << "memcheck reported errors";
  }
}

}  // namespace
