// database_test_support.hpp - SQLite fixtures made by the tests, and vantorell-batch run under
// the conditions a user meets: a full disk, a file the user may not write, a kill mid-run.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "support/run_program.hpp"

struct sqlite3;

namespace vantorell_test {

// Runs `text` (any number of statements) on the database at `path`, creating it; a failure
// fails the test. With `keep_log`, a database in WAL mode keeps what its log holds (no
// checkpoint on close), as when another program is still working on it.
void run_sql(const std::string& path, const std::string& text, bool keep_log = false);

// How a query opens the database: for writing, so that a journal left by a killed run is rolled
// back first as any program would (closing it also checkpoints a WAL database), or only to
// read, which changes nothing.
enum class Access { write, read };

// The rows `query` gives, each cell as text and NULL as "NULL".
std::vector<std::vector<std::string>> query_rows(const std::string& path, const std::string& query,
                                                 Access access = Access::write);
// The first cell of the first row.
std::string query_value(const std::string& path, const std::string& query,
                        Access access = Access::write);

// A connection of the test's own that holds the database open (a transaction begun by `sql`,
// such as "BEGIN EXCLUSIVE") until release().
class HeldDatabase {
 public:
  HeldDatabase(const std::string& path, const std::string& sql);
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;
  ~HeldDatabase();
  void release();

 private:
  sqlite3* db_ = nullptr;
};

// Conditions for a run: a file-size limit (writes beyond it fail as on a full disk) and, when
// the tests run as root, an unprivileged user, for whom permissions hold.
struct RunConditions {
  std::optional<rlim_t> file_size_limit;
  bool unprivileged = false;
};

ProgramRun run_batch_under(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const RunConditions& conditions);

// Starts vantorell-batch with `args`, polls `ready` until it holds, then kills the run with
// SIGKILL. True when the kill is what ended it; false when the run ended first or `ready` never
// held within `patience`.
bool kill_when(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::function<bool()>& ready, std::chrono::milliseconds patience);

// The size of a file, or -1 when it does not exist.
long long file_size(const std::string& path);

}  // namespace vantorell_test
