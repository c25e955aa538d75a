// database_test_support.cpp - fixtures through SQLite's C interface, and runs in a forked child
// with its limits set before the program starts.
#include "vantorell_batch/database_test_support.hpp"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vantorell_test {

namespace {

// Builds and queries SQLite databases for the tests, and runs vantorell-batch in a forked child
// under chosen conditions. run_batch_under and kill_when both prepare a ChildCommand before the
// fork, and become_program then sets up the child and replaces it with the program. The first
// collects the output and exit status, while the second discards output and kills the child once a
// condition holds. HeldDatabase keeps a connection open so that a run can meet a database in use.
constexpr uid_t NOBODY = 65534;

// Holds the argument and environment arrays for execve, built before the fork so that the child
// need not allocate memory. The pointers lead into this object's own strings, so a copy would
// point into the object it was copied from; pass it by reference.
struct ChildCommand {
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ChildCommand(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // The strings must all be in place before their addresses are taken, as a growing vector moves
    // them.
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// A copy of the program in a folder anyone may enter, for runs as the unprivileged user: the build
// folder may lie inside one only its owner can (a home folder of mode 0700). Made once, removed
// as the tests end.
class ReachableProgram {
 public:
  // Each failure returns early and leaves path_ empty, which is how path() knows to fall back on
  // the original.
  ReachableProgram() {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "vantorell-batch-program-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return;
    // Set before the copy is tried, so that the destructor removes the folder even when copying
    // fails.
    folder_ = folder;
    const fs::path copy = fs::path(folder_) / "vantorell-batch";
    std::error_code error;
    fs::copy_file(VANTORELL_BATCH_EXECUTABLE, copy, error);
    if (error) return;
    ::chmod(folder_.c_str(), 0755);
    ::chmod(copy.c_str(), 0755);
    path_ = copy.string();
  }
  ~ReachableProgram() {
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
  }
  ReachableProgram(const ReachableProgram&) = delete;
  ReachableProgram& operator=(const ReachableProgram&) = delete;

  // The copy, or the program itself when no copy could be made.
  const std::string& path() const { return path_.empty() ? original_ : path_; }

 private:
  std::string original_ = VANTORELL_BATCH_EXECUTABLE;
  std::string folder_;
  std::string path_;
};

// Only root can change user, so other testers get the original path. The static copy is made by
// the first run that needs it and shared by later ones, and the returned reference stays valid
// between calls.
const std::string& program_for(const RunConditions& conditions) {
  static const std::string original = VANTORELL_BATCH_EXECUTABLE;
  if (!conditions.unprivileged || ::geteuid() != 0) return original;
  static const ReachableProgram reachable;
  return reachable.path();
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_program(ChildCommand& command, int out_fd, int err_fd,
                                 const RunConditions& conditions) {
  const int null_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(null_fd, STDIN_FILENO);
  ::dup2(out_fd, STDOUT_FILENO);
  ::dup2(err_fd, STDERR_FILENO);
  // Ignored signals and the signal mask both survive an exec, so what the test process had set
  // would otherwise reach the program. The calls for SIGKILL and SIGSTOP fail without effect.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    std::signal(signal_number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // This has to follow the loop above, which would set SIGXFSZ back to its default.
  if (conditions.file_size_limit) {
    // Writes past the limit then fail with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{*conditions.file_size_limit, *conditions.file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (conditions.unprivileged && ::geteuid() == 0) {
    // The order matters: after setuid the process no longer has the right to change its groups.
    // Status 126 marks a failed switch, apart from the 127 of a failed exec.
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) _exit(126);
  }
  ::execve(command.argv[0], command.argv.data(), command.envp.data());
  // Reached only when execve failed. _exit skips the exit handlers and buffered output inherited
  // from the test process, which would otherwise run or appear twice.
  _exit(127);
}

}  // namespace

void run_sql(const std::string& path, const std::string& text, bool keep_log) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db)) << path;
  if (keep_log) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  char* message = nullptr;
  const int status = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(SQLITE_OK, status) << (message != nullptr ? message : "") << "\n" << text;
  sqlite3_free(message);
  sqlite3_close(db);
}

std::vector<std::vector<std::string>> query_rows(const std::string& path, const std::string& query,
                                                 Access access) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  // Neither mode includes the create flag, so a missing file fails the test instead of becoming an
  // empty database.
  const int flags = access == Access::write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
    // SQLite usually hands out a connection even when opening fails, and it must be closed too.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << query << ": " << sqlite3_errmsg(db);
  } else {
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        // The text is fetched before its byte count, so that the count belongs to the converted
        // text. Using the count keeps null bytes inside a cell.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        row.emplace_back(
            text == nullptr
                ? "NULL"
                : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
      }
    }
    // The loop also ends on an error such as a busy database; anything but SQLITE_DONE fails the
    // test, and the rows read so far are still returned.
    EXPECT_EQ(SQLITE_DONE, status) << query << ": " << sqlite3_errmsg(db);
  }
  // A statement not yet finalized would make sqlite3_close refuse and leave the database open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::string query_value(const std::string& path, const std::string& query, Access access) {
  const auto rows = query_rows(path, query, access);
  // No row and an empty cell both give an empty string, while a NULL cell gives "NULL".
  if (rows.empty() || rows.front().empty()) return "";
  return rows.front().front();
}

HeldDatabase::HeldDatabase(const std::string& path, const std::string& sql) {
  EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db_));
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr))
      << sqlite3_errmsg(db_);
}

HeldDatabase::~HeldDatabase() { release(); }

// May be called early and again by the destructor; the null pointer makes the second call do
// nothing. The result of ROLLBACK is ignored, as it fails harmlessly when no transaction is open.
void HeldDatabase::release() {
  if (db_ == nullptr) return;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
}

ProgramRun run_batch_under(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const RunConditions& conditions) {
  ChildCommand command(program_for(conditions), args, env);
  int out_pipe[2];
  int err_pipe[2];
  ProgramRun run;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) become_program(command, out_pipe[1], err_pipe[1], conditions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The output is read before waiting: a child that filled a pipe would block and never exit if
  // the parent waited first.
  read_both_pipes(out_pipe[0], err_pipe[0], run.out, run.err);
  int status = 0;
  // A signal to the test process can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

bool kill_when(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::function<bool()>& ready, std::chrono::milliseconds patience) {
  ChildCommand command(VANTORELL_BATCH_EXECUTABLE, args, env);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) become_program(command, null_fd, null_fd, RunConditions{});
  ::close(null_fd);
  const auto give_up = std::chrono::steady_clock::now() + patience;
  bool seen = false;
  int status = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    // The condition is tested before the child's state, so a run that reached it and then ended
    // still comes to the final check, which gives false.
    if (ready()) {
      seen = true;
      break;
    }
    // WNOHANG returns 0 while the child runs. Once it is reaped its process number may be reused,
    // so the function returns without sending the kill.
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;  // ended on its own
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  // Reached after a timeout as well, so the child is killed and reaped either way; seen then stays
  // false.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return seen && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

long long file_size(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

}  // namespace vantorell_test
