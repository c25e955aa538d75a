// vacuum_command_test.cpp - vantorell-batch vacuum on databases made here: the measured report,
// WAL, a copy, the bad cases, and a run killed in the middle of VACUUM.
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vantorell_console/console.hpp>

#include "vantorell_batch/batch_test_support.hpp"
#include "vantorell_batch/database_test_support.hpp"

namespace vantorell_test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Runs the vacuum command on SQLite databases built by SQL and holds its report against figures
// measured apart from it. A test builds a ledger, takes its sizes, page counts, rows or bytes,
// runs the command, and measures again; expected_report turns two such measurements into the text
// that the program should print, and without_time takes out the one figure that cannot be
// foretold. The measuring before a run has to come first, since vacuuming in place overwrites what
// it measures. The failure tests turn this round and require the bytes or the rows to be the same
// afterwards. PLAIN goes to each run so that colour codes do not get into the compared text.
const std::map<std::string, std::string> PLAIN = {{"NO_COLOR", "1"}};

// A ledger of `rows` entries of which the first half and every third of the rest are deleted,
// so that VACUUM has whole free pages and half-empty ones to reclaim.
std::string ledger_sql(int rows, bool wal) {
  // The journal mode is set before BEGIN because SQLite does not switch to WAL inside a
  // transaction; the mode is then stored in the file, so later connections find it. With 3000 rows
  // the DELETE removes ids 1 to 1500 and the 500 multiples of 3 above them, which leaves 1000.
  return std::string(wal ? "PRAGMA journal_mode = WAL;" : "") +
         "CREATE TABLE ledger(id INTEGER PRIMARY KEY, narration TEXT, amount REAL);"
         "CREATE INDEX ledger_amount ON ledger(amount);"
         "BEGIN;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) +
         ") INSERT INTO ledger SELECT i, printf('UPI/%d/', i) || hex(randomblob(120)), i * 1.25 "
         "FROM n;"
         "COMMIT;"
         "DELETE FROM ledger WHERE id <= " +
         std::to_string(rows / 2) + " OR id % 3 = 0;";
}

// The report with the time it took (digits and two decimals) written as T.
std::string without_time(const std::string& report) {
  // A report without the label is returned as it is, so the comparison in the test fails and shows
  // the whole text.
  constexpr std::string_view LABEL = "Time Taken: ";
  const std::size_t at = report.find(LABEL);
  if (at == std::string::npos) return report;
  const std::size_t start = at + LABEL.size();
  const std::size_t end = report.find(" ms\n", start);
  const std::string time = report.substr(start, end - start);
  const std::size_t point = time.find('.');
  // The time must have digits before the point and exactly two after it: "12.34" has its point at
  // 2 and 5 - 2 = 3. Anything else, such as "12.3" or ".34", stays in the report and makes the
  // comparison fail, so the format of the time is tested although its value is not.
  const bool digits = !time.empty() && time.find_first_not_of("0123456789.") == std::string::npos &&
                      point != std::string::npos && point > 0 && time.size() - point == 3;
  return digits ? report.substr(0, start) + "T" + report.substr(end) : report;
}

// Rounds to the nearest kilobyte, halves upwards: 1535 bytes give 2047 / 1024 = 1, 1536 bytes give
// 2048 / 1024 = 2.
std::string kilobytes(long long bytes) { return std::to_string((bytes + 512) / 1024); }

// One measurement of a database. The two page figures stay text as SQLite returns them, because
// the report prints them unchanged and only the difference of the counts needs numbers.
struct Pages {
  long long bytes;
  std::string count;
  std::string free;
};

// The log counts towards the size, since in WAL mode part of the data may be there; a size that is
// not positive adds nothing. The members of a braced list are evaluated in order, so both sizes
// are read before a query opens the database.
Pages pages_of(const std::string& path) {
  const long long wal = file_size(path + "-wal");
  return {file_size(path) + (wal > 0 ? wal : 0),
          query_value(path, "PRAGMA page_count", Access::read),
          query_value(path, "PRAGMA freelist_count", Access::read)};
}

// Builds the text of a successful run, with T in place of the time as without_time leaves it. The
// page size is written out as 4096, so a database with other pages would not match.
std::string expected_report(const std::string& database, const std::string& copy,
                            const Pages& before, const Pages& after) {
  // The share is taken from the exact bytes, not from the rounded kilobytes: 1,000,000 bytes
  // reduced to 250,000 give 75.0. The size before must not be zero.
  const double saved =
      static_cast<double>(before.bytes - after.bytes) * 100.0 / static_cast<double>(before.bytes);
  return "🧹 [SQLITE ULTRA-OPTIMIZER & DEFRAGMENTER (FA11)]\n"
         "  - Database: " +
         database + "\n" + (copy.empty() ? "" : "  - Vacuumed Copy: " + copy + "\n") +
         "  - Original Size: " + kilobytes(before.bytes) +
         " KB\n"
         "  - Optimized Size: " +
         kilobytes(after.bytes) +
         " KB\n"
         "  - Space Reclaimed: " +
         vantorell_reconciler::format_fixed(saved, 1) +
         "%\n"
         "  - Pages Freed: " +
         std::to_string(std::stoll(before.count) - std::stoll(after.count)) + " of " +
         before.count + " (" + before.free +
         " of them free; pages of 4096 bytes)\n"
         "  - Time Taken: T ms\n";
}

// Reads in binary so that the comparison is byte for byte. A file that cannot be opened gives an
// empty string, which is what the missing database yields both before and after its run.
std::string file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class VacuumCommandTest : public BatchTest {
 protected:
  // Makes a ledger in the test's folder and returns its path. The default of 3000 rows fills
  // enough pages for the deletes to leave whole ones free.
  std::string ledger(const std::string& name, int rows = 3000, bool wal = false) {
    std::string path = folder_ + "/" + name;
    run_sql(path, ledger_sql(rows, wal));
    return path;
  }
};

TEST_F(VacuumCommandTest, ReportsTheMeasuredFiguresOfAVacuumInPlace) {
  const std::string db = ledger("ledger.db");
  const std::string rows = query_value(db, "SELECT count(*) || ':' || sum(amount) FROM ledger");
  const Pages before = pages_of(db);
  // Without free pages at the start, the zero expected after the run would prove nothing.
  ASSERT_NE("0", before.free);
  const ProgramRun run = batch({"vacuum", db}, PLAIN);
  ASSERT_EQ(0, run.exit_status) << run.err;
  const Pages after = pages_of(db);
  EXPECT_EQ("0", after.free);
  // A third of the rows survive the deletes, so a rebuilt file must be well under half the earlier
  // size.
  EXPECT_LT(after.bytes * 2, before.bytes);
  EXPECT_EQ(expected_report(db, "", before, after), without_time(run.out));
  EXPECT_EQ("", run.err);
  EXPECT_EQ(rows, query_value(db, "SELECT count(*) || ':' || sum(amount) FROM ledger"));
  EXPECT_EQ("ok", query_value(db, "PRAGMA integrity_check"));
}

TEST_F(VacuumCommandTest, AWalDatabaseIsCheckpointedSoTheOptimizedSizeIsTheFilesOwn) {
  const std::string db = folder_ + "/wal.db";
  // The log has to outlive these two statements, or there would be nothing for the command to fold
  // in; the assertion on its size below makes sure of that.
  run_sql(db, ledger_sql(3000, true), /*keep_log=*/true);
  run_sql(db, "DELETE FROM ledger WHERE id % 5 = 0", /*keep_log=*/true);
  ASSERT_GT(file_size(db + "-wal"), 0);
  // Read access here and in pages_of is meant to leave the log in place until the command runs, so
  // that the size before includes it.
  const std::string rows = query_value(db, "SELECT count(*) FROM ledger", Access::read);
  const Pages before = pages_of(db);
  const ProgramRun run = batch({"vacuum", db}, PLAIN);
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_LE(file_size(db + "-wal"), 0);  // folded in: empty or gone
  const Pages after = pages_of(db);
  EXPECT_EQ(expected_report(db, "", before, after), without_time(run.out));
  EXPECT_EQ("wal", query_value(db, "PRAGMA journal_mode"));
  EXPECT_EQ(rows, query_value(db, "SELECT count(*) FROM ledger"));
}

TEST_F(VacuumCommandTest, IntoACopyLeavesTheDatabaseUntouchedAndReplacesTheCopyWhole) {
  for (const bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "WAL" : "rollback journal");
    const std::string db = ledger(wal ? "wal.db" : "ledger.db", 3000, wal);
    const std::string copy = write("copy.db", "an earlier copy");
    // Taken before the run, so that the comparison below covers the whole main file, its header
    // too.
    const std::string original = file_bytes(db);
    const Pages before = pages_of(db);
    const ProgramRun run = batch({"vacuum", db, "--into", copy}, PLAIN);
    ASSERT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ(original, file_bytes(db));
    // The figures after the run come from the copy, as the database itself has not shrunk.
    EXPECT_EQ(expected_report(db, copy, before, pages_of(copy)), without_time(run.out));
    EXPECT_EQ(query_value(db, "SELECT group_concat(id) FROM ledger"),
              query_value(copy, "SELECT group_concat(id) FROM ledger"));
    EXPECT_EQ("0", query_value(copy, "PRAGMA freelist_count"));
  }
  // The rollback-journal ledger of the first round is still in the folder and serves as both input
  // and output.
  const std::string db = folder_ + "/ledger.db";
  const ProgramRun onto_itself = batch({"vacuum", db, "--into", db}, PLAIN);
  EXPECT_EQ(1, onto_itself.exit_status);
  EXPECT_EQ(db + ": is also an input; write the output to another file\n", onto_itself.err);
  for (const std::string& name : listing()) EXPECT_THAT(name, Not(HasSubstr("partial")));
}

TEST_F(VacuumCommandTest, EachBadDatabaseIsAClearErrorAndStaysAsItWas) {
  const std::string damaged = ledger("damaged.db");
  {
    // Garbage over the start of a table page.
    std::fstream file(damaged, std::ios::binary | std::ios::in | std::ios::out);
    // Offset 12288 is the start of the fourth page. The file header in the first page stays
    // intact, so the file still looks like a database and the damage has to be found further in.
    file.seekp(std::streamoff{4096} * 3);
    file << std::string(64, '\xEE');
  }
  write("notes.db", "these are notes, not a database\n");
  write("empty.db", "");
  ::mkdir((folder_ + "/folder.db").c_str(), 0755);
  struct Case {
    std::string name;
    std::string message;
  };
  // Each message is matched as a beginning: the one for the damaged file is followed by details
  // that the test does not pin down.
  const std::vector<Case> cases = {
      {"missing.db", "missing.db: cannot open: No such file or directory"},
      {"folder.db", "folder.db: is a folder, not a database"},
      {"notes.db", "notes.db: not an SQLite database (it does not begin with \"SQLite format 3\")"},
      {"empty.db", "empty.db: the file is empty, not an SQLite database"},
      {"damaged.db", "damaged.db: the database is damaged, so it is left as it was; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_ + "/" + c.name;
    const std::string before = file_bytes(path);
    const ProgramRun run = batch({"vacuum", path}, PLAIN);
    EXPECT_EQ(1, run.exit_status);
    EXPECT_EQ("", run.out);
    EXPECT_THAT(run.err, testing::StartsWith(folder_ + "/" + c.message));
    EXPECT_EQ(before, file_bytes(path));
  }
}

TEST_F(VacuumCommandTest, ADatabaseTheUserMayNotWriteIsRefusedInPlaceButCopied) {
  const std::string db = ledger("ledger.db");
  ASSERT_EQ(0, ::chmod(db.c_str(), 0444));
  // The other user must be able to enter the folder and reach the file, yet not create anything
  // beside it.
  ASSERT_EQ(0, ::chmod(folder_.c_str(), 0755));
  const std::string original = file_bytes(db);
  // Permission bits do not stop root, so the refusal can be tested only by running as a user
  // without privileges.
  RunConditions unprivileged;
  unprivileged.unprivileged = true;
  const ProgramRun run = run_batch_under({"vacuum", db}, PLAIN, unprivileged);
  EXPECT_EQ(1, run.exit_status);
  EXPECT_EQ(db + ": the database cannot be written here (its permissions or its filesystem), and "
                 "vacuuming rewrites it in place; give --into COPY to write a vacuumed copy\n",
            run.err);
  EXPECT_EQ(original, file_bytes(db));
  const ProgramRun copied = batch({"vacuum", db, "--into", folder_ + "/copy.db"}, PLAIN);
  EXPECT_EQ(0, copied.exit_status) << copied.err;
}

TEST_F(VacuumCommandTest, ALockedDatabaseIsWaitedForUpToTheBusyTimeout) {
  const std::string db = ledger("ledger.db");
  {
    // The inner scope ends this hold before the second one below begins; two exclusive
    // transactions on one database would block each other.
    HeldDatabase other(db, "BEGIN EXCLUSIVE");
    const ProgramRun run = batch({"vacuum", db, "--busy-timeout", "200"}, PLAIN);
    EXPECT_EQ(1, run.exit_status);
    EXPECT_EQ(db + ": another program has the database open and locked; waited 200 ms for it. "
                   "Close that program and run again, or give a longer --busy-timeout\n",
              run.err);
  }
  // Released while the run waits (by default up to five seconds), the lock is no obstacle.
  HeldDatabase other(db, "BEGIN EXCLUSIVE");
  // The thread uses the lock by reference and must be joined before that goes out of scope. No
  // assertion may return between here and the join, because destroying a joinable thread ends the
  // whole test program.
  std::thread release([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.release();
  });
  const ProgramRun run = batch({"vacuum", db}, PLAIN);
  release.join();
  EXPECT_EQ(0, run.exit_status) << run.err;
}

TEST_F(VacuumCommandTest, AFullDiskFailsTheRunAndLosesNothing) {
  const std::string db = ledger("ledger.db", 30000);
  const std::string copy = write("copy.db", "an earlier copy");
  const std::string original = file_bytes(db);
  RunConditions small_disk;
  // A limit of 64 KiB on file size stands in for the full disk. The 10000 rows that survive hold
  // 240 characters of hex each, over 2 MB, so neither the rebuilt database nor the copy can fit.
  small_disk.file_size_limit = 64 * 1024;
  const ProgramRun in_place = run_batch_under({"vacuum", db}, PLAIN, small_disk);
  EXPECT_EQ(1, in_place.exit_status);
  EXPECT_THAT(in_place.err, HasSubstr(db + ": cannot vacuum it: "));
  EXPECT_THAT(in_place.err, HasSubstr("File too large"));
  EXPECT_THAT(in_place.err, HasSubstr("; the database is as it was"));
  EXPECT_EQ("ok", query_value(db, "PRAGMA integrity_check"));
  EXPECT_EQ(original, file_bytes(db));

  const ProgramRun into = run_batch_under({"vacuum", db, "--into", copy}, PLAIN, small_disk);
  EXPECT_EQ(1, into.exit_status);
  EXPECT_THAT(into.err, HasSubstr(copy + ": cannot write the vacuumed copy: "));
  EXPECT_EQ("an earlier copy", file_bytes(copy));
  // Neither a journal nor a partial copy may stay beside the two files.
  EXPECT_EQ((std::vector<std::string>{"copy.db", "ledger.db"}), listing());
}

TEST_F(VacuumCommandTest, AKillInTheMiddleOfVacuumLosesNothing) {
  for (const bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "WAL" : "rollback journal");
    // The ledger is large so that VACUUM runs long enough for the kill to land inside it.
    const std::string db = ledger(wal ? "big-wal.db" : "big.db", 150000, wal);
    const std::string rows = query_value(db, "SELECT count(*) || ':' || sum(amount) FROM ledger");
    // The run is inside VACUUM once it writes its journal or its log.
    const std::string journal = db + (wal ? "-wal" : "-journal");
    ASSERT_TRUE(kill_when(
        {"vacuum", db}, PLAIN, [&] { return file_size(journal) > 0; }, std::chrono::seconds(20)));
    // Opening the database lets SQLite recover: it rolls back from a journal left behind, or
    // ignores log frames that were not committed. The rows are compared only after that.
    EXPECT_EQ("ok", query_value(db, "PRAGMA integrity_check"));
    EXPECT_EQ(rows, query_value(db, "SELECT count(*) || ':' || sum(amount) FROM ledger"));
    const ProgramRun again = batch({"vacuum", db}, PLAIN);
    EXPECT_EQ(0, again.exit_status) << again.err;
  }
}

}  // namespace
}  // namespace vantorell_test
