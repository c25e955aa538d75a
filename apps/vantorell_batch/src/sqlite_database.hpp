// sqlite_database.hpp - an SQLite connection opened as a file from outside should be, its
// statements, and SQL text that names tables and columns only as quoted identifiers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vantorell_batch {

// `name` as SQLite quotes an identifier: in double quotes, each double quote inside doubled, so
// that no name can end the identifier or add SQL of its own.
std::string quote_identifier(std::string_view name);

// `path` as SQLite must be handed it to open that very file: SQLite reads a name that starts
// with "file:" as a URI (whose "?" and "#" would change what is opened), so such a relative
// path gets "./" before it.
std::string sqlite_path(std::string_view path);

// `path` as an SQLite URI with the query `query` ("mode=ro"), for ATTACH: every byte but
// letters, digits and "/._~-" written as %HH, so that no "?", "#" or "%" of the name is read as
// part of the URI.
std::string sqlite_uri(std::string_view path, std::string_view query);

// Whether `path` is a regular file that starts as an SQLite database does; false with `error`
// set ("PATH: ...") for a missing, unreadable, empty or other file, or a folder.
bool check_database_file(const std::string& path, std::string& error);

// Removes the journal, log and shared-memory files SQLite may have left beside `path` (after a
// failed write, its rollback journal stays), for a database file that is being discarded.
void remove_companion_files(const std::string& path);

enum class OpenMode { read_only, read_write };

// One connection. Opened with the settings SQLite recommends for database files from outside:
// no SQL function of the program is callable from the file's schema (triggers, views, CHECK
// constraints), ordinary SQL cannot corrupt the file, and damaged cells are caught early.
class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase();

  // Opens an existing file (never creates one), waiting up to `busy_timeout_ms` whenever
  // another connection holds a lock. False with error() describing why.
  bool open(const std::string& path, OpenMode mode, int busy_timeout_ms);
  // A new empty database in memory, with the same settings.
  bool open_in_memory();
  void close();

  // Runs SQL text that returns no rows; false with error() set.
  bool execute(const char* sql) const;

  // Whether the file could only be opened for reading (its permissions, its filesystem).
  bool is_read_only() const;

  // SQLite's message for the last failure, with the system's reason where one was given
  // ("disk I/O error (No space left on device)").
  std::string error() const;
  // The extended result code of the last failure.
  int error_code() const;

  sqlite3* handle() const { return db_; }

 private:
  bool configure(int busy_timeout_ms);

  sqlite3* db_ = nullptr;
  std::string open_error_;
};

// A prepared statement whose values are bound, never written into its text.
class SqliteStatement {
 public:
  SqliteStatement(const SqliteDatabase& db, std::string_view sql);
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // False when the text did not prepare; the database's error() says why.
  bool ok() const { return statement_ != nullptr; }

  // Parameters count from 1, as in SQLite.
  void bind(int index, std::string_view text);
  void bind(int index, std::int64_t value);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Steps to the end; true when every step succeeded.
  bool run();
  void reset();

  std::string_view text(int column) const;
  std::int64_t integer(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace vantorell_batch
