// sqlite_database.cpp - opening, running and stepping, with SQLite's own words for what failed.
#include "sqlite_database.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorell_batch {

namespace {

// Opens SQLite connections with one set of protective settings, prepares and steps statements on
// them, and builds the quoted names, paths and URIs their SQL needs. Both ways of opening close
// any earlier handle first and end in configure. A SqliteStatement takes the handle from a
// SqliteDatabase and finalizes its own statement when destroyed. SQLite failures come back as a
// return value, with the reason left on the connection, so error() should be read before another
// call replaces it.
constexpr std::string_view DATABASE_HEADER{"SQLite format 3\0", 16};

std::string describe_errno(int error_number) {
  return std::generic_category().message(error_number);
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    // The name a"b comes out as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string sqlite_path(std::string_view path) {
  if (path.starts_with("file:")) return "./" + std::string(path);
  return std::string(path);
}

std::string sqlite_uri(std::string_view path, std::string_view query) {
  constexpr std::string_view HEX = "0123456789ABCDEF";
  // An absolute path follows an empty authority ("file:///..."), so that one starting "//" is
  // never read as naming a host.
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    // Unsigned, so that a byte above 0x7F shifts to an index from 0 to 15: byte 0xC3 becomes %C3,
    // and a space becomes %20.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || c == '/' || c == '.' || c == '_' ||
                       c == '~' || c == '-';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += HEX[byte >> 4U];
      uri += HEX[byte & 0x0FU];
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

bool check_database_file(const std::string& path, std::string& error) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would wait for one; with it the
  // open returns and the file type is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot open: " + describe_errno(errno);
    return false;
  }
  struct stat info {};
  const bool stated = ::fstat(fd, &info) == 0;
  std::array<char, DATABASE_HEADER.size()> header{};
  ssize_t got = 0;
  if (stated && S_ISREG(info.st_mode)) {
    while ((got = ::pread(fd, header.data(), header.size(), 0)) < 0 && errno == EINTR) {
    }
  }
  // Saved at once, since close may overwrite errno. If fstat failed, the value is still its own,
  // because no read was tried.
  const int read_error = errno;
  ::close(fd);
  // Only a regular file is read, so a failed read is of a regular file.
  if (!stated || got < 0) {
    error = path + ": cannot read: " + describe_errno(read_error);
  } else if (S_ISDIR(info.st_mode)) {
    error = path + ": is a folder, not a database";
  } else if (!S_ISREG(info.st_mode)) {
    error = path + ": is not a regular file, so not a database";
  } else if (got == 0) {
    error = path + ": the file is empty, not an SQLite database";
  } else if (std::string_view(header.data(), static_cast<std::size_t>(got)) != DATABASE_HEADER) {
    // A file of fewer than 16 bytes gives a shorter view and so cannot match. The header's closing
    // zero byte is compared too, which is why its length is spelled out.
    error = path + ": not an SQLite database (it does not begin with \"SQLite format 3\")";
  } else {
    return true;
  }
  return false;
}

void remove_companion_files(const std::string& path) {
  // A missing file is the ordinary case, so the results are not looked at. Removing the journal of
  // a database still wanted would take away what SQLite needs to roll it back.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

SqliteDatabase::~SqliteDatabase() { close(); }

void SqliteDatabase::close() {
  // sqlite3_close_v2 puts off the real closing until the last statement is finalized, so a
  // SqliteStatement may outlive its database object.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool SqliteDatabase::open(const std::string& path, OpenMode mode, int busy_timeout_ms) {
  close();
  open_error_.clear();
  // URIs are understood so that a database can be attached by one; sqlite_path() keeps a file's
  // own name from being read as a URI.
  const int flags = (mode == OpenMode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_URI;
  const int opened = sqlite3_open_v2(sqlite_path(path).c_str(), &db_, flags, nullptr);
  if (opened != SQLITE_OK) {
    // SQLite usually gives a handle even when opening fails. Its message must be copied before
    // close() drops it; with no handle, the code alone supplies the text.
    open_error_ = db_ != nullptr ? error() : sqlite3_errstr(opened);
    close();
    return false;
  }
  // If this fails the handle stays open, so error() reads the reason from the connection and not
  // from open_error_.
  return configure(busy_timeout_ms);
}

bool SqliteDatabase::open_in_memory() {
  close();
  open_error_.clear();
  const int opened = sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE, nullptr);
  if (opened != SQLITE_OK) {
    open_error_ = db_ != nullptr ? error() : sqlite3_errstr(opened);
    close();
    return false;
  }
  // No other connection can lock this private database, so there is nothing to wait for.
  return configure(0);
}

// These settings belong to the connection and are not kept in the file, so they have to be made
// again at every open.
bool SqliteDatabase::configure(int busy_timeout_ms) {
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
  // Functions of this program that write or depend on secrets are registered direct-only; with
  // an untrusted schema, the file's own triggers, views and constraints may call only
  // harmless functions. Defensive mode refuses SQL that would corrupt the file.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  return execute("PRAGMA cell_size_check = ON");
}

// With no callback, any rows are dropped unseen. Text of several statements stops at the first
// failure, after the earlier ones have run.
bool SqliteDatabase::execute(const char* sql) const {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite may open a file read-only, without failing, when writing was asked for but the system
// forbids it; code about to write can find that out here.
bool SqliteDatabase::is_read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

std::string SqliteDatabase::error() const {
  if (db_ == nullptr) return open_error_;
  std::string text = sqlite3_errmsg(db_);
  const int system_error = sqlite3_system_errno(db_);
  // The system's number can outlast the failure it came from, so it is added only while the last
  // result is itself an error.
  if (system_error != 0 && error_code() != SQLITE_OK) {
    text += " (" + describe_errno(system_error) + ")";
  }
  return text;
}

int SqliteDatabase::error_code() const {
  // With no connection to ask, whether never opened or failed to open, the answer is a fixed error
  // code and not SQLITE_OK.
  return db_ == nullptr ? SQLITE_CANTOPEN : sqlite3_extended_errcode(db_);
}

SqliteStatement::SqliteStatement(const SqliteDatabase& db, std::string_view sql) {
  if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &statement_,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT has SQLite copy the text now, so the caller's view need not live until
  // step().
  sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqliteStatement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
}

int SqliteStatement::step() {
  return statement_ == nullptr ? SQLITE_MISUSE : sqlite3_step(statement_);
}

// Rows are passed over unread. An unprepared statement gives false, since step() answers
// SQLITE_MISUSE.
bool SqliteStatement::run() {
  int status = SQLITE_ROW;
  while ((status = step()) == SQLITE_ROW) {
  }
  return status == SQLITE_DONE;
}

// Bound values survive a reset, so only those that change need binding again.
void SqliteStatement::reset() { sqlite3_reset(statement_); }

std::string_view SqliteStatement::text(int column) const {
  // The text must be fetched before its length, because fetching may convert the value: an integer
  // 42 becomes "42" with length 2. The view lasts only until the next step, reset or conversion of
  // this column.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::int64_t SqliteStatement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

bool SqliteStatement::is_null(int column) const {
  // To be asked before text() or integer(), as SQLite leaves the type undefined once a value has
  // been converted.
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

}  // namespace vantorell_batch
