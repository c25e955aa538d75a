// vacuum_command.cpp - vacuum: an SQLite database checked, measured, vacuumed in place or into a
// copy, and measured again, reported in the form of the other program's vacuum.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>
#include <sys/stat.h>
#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "output_file.hpp"
#include "report_output.hpp"
#include "sqlite_database.hpp"

namespace vantorell_batch {

namespace {

using vantorell_reconciler::Colour;
using vantorell_reconciler::styled;

constexpr std::string_view VACUUM_BANNER = "🧹 [SQLITE ULTRA-OPTIMIZER & DEFRAGMENTER (FA11)]";
constexpr int DEFAULT_BUSY_TIMEOUT_MS = 5000;
// A day is 86,400,000 ms, which fits the int that the timeout is kept in.
constexpr int LONGEST_BUSY_TIMEOUT_MS = 24 * 60 * 60 * 1000;
// Problems of a damaged database named in the message; quick_check lists up to a hundred.
constexpr int PROBLEMS_SHOWN = 3;

struct VacuumArguments {
  std::string database;
  std::string into;  // empty: vacuum in place
  int busy_timeout_ms = DEFAULT_BUSY_TIMEOUT_MS;
};

// What a database occupies.
struct Measurement {
  std::uint64_t bytes = 0;  // the file and its write-ahead log, if it has one
  std::int64_t page_size = 0;
  std::int64_t pages = 0;
  std::int64_t free_pages = 0;
};

std::uint64_t file_bytes(const std::string& path) {
  struct stat info {};
  // A file that cannot be examined counts as 0 bytes, so a database without a log needs no
  // separate case in measure().
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool pragma_number(const SqliteDatabase& db, const char* sql, std::int64_t& value) {
  // Without a row `value` keeps what it had, and the caller turns the connection's error into a
  // message.
  SqliteStatement statement(db, sql);
  if (statement.step() != SQLITE_ROW) return false;
  value = statement.integer(0);
  return true;
}

bool measure(const SqliteDatabase& db, const std::string& path, Measurement& measurement) {
  // SQLite names the log after the database with "-wal" added. Committed pages can still be in the
  // log alone, so the database file by itself would understate the size.
  measurement.bytes = file_bytes(path) + file_bytes(path + "-wal");
  return pragma_number(db, "PRAGMA page_size", measurement.page_size) &&
         pragma_number(db, "PRAGMA page_count", measurement.pages) &&
         pragma_number(db, "PRAGMA freelist_count", measurement.free_pages);
}

// What went wrong, in the user's terms, from SQLite's result code.
std::string failure(const std::string& path, const SqliteDatabase& db, std::string_view doing,
                    int busy_timeout_ms) {
  // The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xFF is 5, SQLITE_BUSY.
  const int code = db.error_code() & 0xFF;
  switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // The timeout serves only the wording here, so callers pass the value the database was
      // opened with.
      return path + ": another program has the database open and locked; waited " +
             std::to_string(busy_timeout_ms) +
             " ms for it. Close that program and run again, or give a longer --busy-timeout";
    case SQLITE_NOTADB:
      return path + ": not an SQLite database (" + db.error() + ")";
    case SQLITE_CORRUPT:
      return path +
             ": the database is damaged, so it is left as it was; SQLite says: " + db.error();
    case SQLITE_FULL:
      return path + ": cannot " + std::string(doing) + ": the disk is full (" + db.error() + ")";
    default:
      return path + ": cannot " + std::string(doing) + ": " + db.error();
  }
}

// PRAGMA quick_check: true when it says "ok"; otherwise `problems` holds what it found.
bool quick_check(const SqliteDatabase& db, std::string& problems, bool& failed) {
  SqliteStatement statement(db, "PRAGMA quick_check");
  failed = false;
  int rows = 0;
  int status = SQLITE_ROW;
  std::string first_row;
  while ((status = statement.step()) == SQLITE_ROW) {
    const std::string_view line = statement.text(0);
    // Kept as a copy, because SQLite may reuse a row's text at the next step.
    if (rows == 0) first_row = line;
    if (rows < PROBLEMS_SHOWN) problems += (rows == 0 ? "" : "; ") + std::string(line);
    ++rows;
  }
  // The rows ended in an error instead of the end of the results. `failed` tells the caller that
  // the check could not be completed, as opposed to damage being found.
  if (status != SQLITE_DONE) {
    failed = true;
    return false;
  }
  // A sound database gives exactly one row, "ok". That word is then in `problems` too, so the
  // caller reads `problems` only after a false result.
  if (rows == 1 && first_row == "ok") return true;
  if (rows > PROBLEMS_SHOWN) {
    // Five rows give the first three joined by semicolons, then "; and 2 more".
    problems += "; and " + std::to_string(rows - PROBLEMS_SHOWN) + " more";
  }
  return false;
}

bool checkpoint(const SqliteDatabase& db) {
  // TRUNCATE copies the log's pages into the database and cuts the log to zero bytes, so a
  // measurement taken afterwards counts the database file alone. It fails if other connections
  // stay in the way past the busy timeout.
  return sqlite3_wal_checkpoint_v2(db.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                   nullptr) == SQLITE_OK;
}

// Rounds to the nearest kilobyte: 1535 bytes give 1 and 1536 give 2.
std::string kilobytes(std::uint64_t bytes) { return std::to_string((bytes + 512) / 1024); }

void print_report(ReportOutput& report, const VacuumArguments& args, const Measurement& before,
                  const Measurement& after, double milliseconds) {
  using vantorell_reconciler::format_fixed;
  vantorell_reconciler::Console& console = report.console();
  console.banner(VACUUM_BANNER, Colour::bright_white);
  console.detail("Database", styled(args.database, Colour::cyan));
  if (!args.into.empty()) console.detail("Vacuumed Copy", styled(args.into, Colour::cyan));
  console.print_line({"  - Original Size: ", kilobytes(before.bytes), " KB"});
  console.print_line(
      {"  - Optimized Size: ", styled(kilobytes(after.bytes), Colour::green), " KB"});
  // From 8192 to 6144 bytes is 25.0 percent. A file that grew gives a negative figure, and a size
  // of 0 is kept out of the division.
  const double saved =
      before.bytes == 0 ? 0.0
                        : (static_cast<double>(before.bytes) - static_cast<double>(after.bytes)) *
                              100.0 / static_cast<double>(before.bytes);
  console.print_line({"  - Space Reclaimed: ", styled(format_fixed(saved, 1), Colour::green), "%"});
  // The difference is signed, so growth shows as a negative number. It need not equal the free
  // pages, since VACUUM also repacks pages that are partly filled.
  console.print_line(
      {"  - Pages Freed: ", styled(std::to_string(before.pages - after.pages), Colour::green),
       " of " + std::to_string(before.pages) + " (" + std::to_string(before.free_pages) +
           " of them free; pages of " + std::to_string(before.page_size) + " bytes)"});
  console.print_line({"  - Time Taken: ", format_fixed(milliseconds, 2), " ms"});
}

// Checks come first, then a measurement, the vacuum and a second measurement. Each failure returns
// before the report is begun, so a report is printed only for a vacuum that went through.
ExitCode run_vacuum(RunContext& context, const VacuumArguments& args) {
  const std::string& path = args.database;
  Messages& messages = context.messages;
  const auto fail = [&](const std::string& text) {
    messages.error(text);
    return ExitCode::failed;
  };
  std::string error;
  if (!check_database_file(path, error)) return fail(error);
  const bool into_copy = !args.into.empty();
  SqliteDatabase db;
  // For a copy the source is opened read-only, so a database the user may not write can still be
  // vacuumed with --into.
  if (!db.open(path, into_copy ? OpenMode::read_only : OpenMode::read_write,
               args.busy_timeout_ms)) {
    return fail(path + ": cannot open: " + db.error());
  }
  // SQLite may open a file read-only although writing was asked for, so a successful open does not
  // show that the database can be rewritten.
  if (!into_copy && db.is_read_only()) {
    return fail(path +
                ": the database cannot be written here (its permissions or its filesystem), and "
                "vacuuming rewrites it in place; give --into COPY to write a vacuumed copy");
  }

  // A damaged database is left alone: vacuuming it could carry the damage further.
  std::string problems;
  bool check_failed = false;
  if (!quick_check(db, problems, check_failed)) {
    if (check_failed) return fail(failure(path, db, "check the database", args.busy_timeout_ms));
    return fail(path +
                ": the database is damaged, so it is left as it was; PRAGMA quick_check "
                "found: " +
                problems);
  }
  bool wal = false;
  {
    SqliteStatement journal(db, "PRAGMA journal_mode");
    wal = journal.step() == SQLITE_ROW && journal.text(0) == "wal";
  }

  // Measured ahead of the first checkpoint, so the original size includes whatever the log holds.
  Measurement before;
  if (!measure(db, path, before))
    return fail(failure(path, db, "measure it", args.busy_timeout_ms));
  // The time covers the checkpoints, the vacuum, the second measurement and the copy's commit, but
  // not quick_check.
  const auto started = std::chrono::steady_clock::now();
  Measurement after;
  if (into_copy) {
    // VACUUM INTO writes a temporary beside the copy, which replaces the copy only when whole;
    // the database itself is only read.
    FileIdentity source;
    struct stat info {};
    // The database is passed as an input of the copy, so that --into cannot name the database
    // itself, by this path or through a link.
    if (::stat(path.c_str(), &info) == 0) source = {info.st_dev, info.st_ino};
    const FileIdentity inputs[] = {source};
    OutputFile copy;
    // The temporary needs a name because SQLite opens the target of VACUUM INTO by path.
    if (!copy.open(args.into, inputs, TemporaryKind::named, error)) return fail(error);
    // The copy is synced once, when it is put in place.
    db.execute("PRAGMA synchronous = OFF");
    SqliteStatement vacuum_into(db, "VACUUM INTO ?1");
    // Bound as a parameter, so quotes in the path need no escaping in the SQL.
    vacuum_into.bind(1, sqlite_path(copy.temporary_path()));
    if (!vacuum_into.run()) {
      const std::string text =
          failure(args.into, db, "write the vacuumed copy", args.busy_timeout_ms);
      remove_companion_files(copy.temporary_path());
      return fail(text);
    }
    SqliteDatabase written;
    // The copy is opened and measured before it is committed, so one that cannot be read does not
    // replace an existing file.
    if (!written.open(copy.temporary_path(), OpenMode::read_only, args.busy_timeout_ms) ||
        !measure(written, copy.temporary_path(), after)) {
      return fail(args.into + ": cannot read the vacuumed copy: " + written.error());
    }
    // Closed first, so that this connection no longer has the temporary open when it is put in
    // place.
    written.close();
    if (!copy.commit(error)) return fail(error);
  } else {
    // After VACUUM a database in WAL mode keeps its old size until a checkpoint folds the log
    // into it, so the log is checkpointed before and after.
    if (wal && !checkpoint(db)) {
      return fail(failure(path, db, "checkpoint its write-ahead log", args.busy_timeout_ms));
    }
    // In WAL mode the rebuilt pages go to the log, which is why a failure of the next checkpoint
    // is worded differently: the vacuum itself has then succeeded.
    if (!db.execute("VACUUM")) {
      return fail(failure(path, db, "vacuum it", args.busy_timeout_ms) +
                  "; the database is as it was");
    }
    if (wal && !checkpoint(db)) {
      return fail(failure(path, db, "checkpoint its write-ahead log after vacuuming",
                          args.busy_timeout_ms) +
                  "; the database is vacuumed, its new pages still in the log");
    }
    if (!measure(db, path, after)) {
      return fail(failure(path, db, "measure it", args.busy_timeout_ms));
    }
  }
  const std::chrono::duration<double, std::milli> taken =
      std::chrono::steady_clock::now() - started;
  db.close();

  ReportOutput report(context);
  print_report(report, args, before, after, taken.count());
  return report.finish(ExitCode::success);
}

}  // namespace

CommandRun add_vacuum_command(CLI::App& program) {
  // CLI11 keeps references to these fields and fills them when it parses, after this function has
  // returned. The returned function shares ownership, so it must be kept at least until parsing is
  // over.
  auto args = std::make_shared<VacuumArguments>();
  CLI::App* command = program.add_subcommand(
      "vacuum",
      "Check an SQLite database, vacuum it (in place or into a copy) and report the space "
      "reclaimed");
  command->add_option("DB", args->database, "The SQLite database file")->required();
  command
      ->add_option("--into", args->into,
                   "Write a vacuumed copy to COPY (replaced whole when it exists) and leave DB "
                   "untouched")
      ->type_name("COPY");
  command
      ->add_option("--busy-timeout", args->busy_timeout_ms,
                   "How long to wait for another program that has the database locked (default "
                   "5000)")
      ->type_name("MS")
      ->check(CLI::Range(0, LONGEST_BUSY_TIMEOUT_MS));
  command->footer(
      "PRAGMA quick_check runs first: a damaged database is reported and left as it was. A "
      "database in WAL mode is checkpointed before and after. VACUUM either completes or leaves "
      "the database as it was, even when the run is killed.\n\n"
      "Example:\n"
      "  vantorell-batch vacuum ledger.db\n"
      "  vantorell-batch vacuum ledger.db --into ledger-compact.db\n");
  return [args](RunContext& context) { return run_vacuum(context, *args); };
}

}  // namespace vantorell_batch
