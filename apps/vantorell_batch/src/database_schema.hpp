// database_schema.hpp - the tables, columns, keys and foreign keys of an SQLite database, as the
// masked copy needs to know them, and columns named on the command line as TABLE.COLUMN.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite_database.hpp"

namespace vantorell_batch {

struct DatabaseColumn {
  std::string name;
  std::string declared_type;  // as written in CREATE TABLE, upper-cased
  bool rowid_alias = false;   // an INTEGER PRIMARY KEY: the table's rowid under another name
  bool unique = false;        // in the primary key or a unique index, alone or with others
  bool generated = false;     // computed from other columns, never written
};

struct DatabaseTable {
  std::string name;
  std::string kind;  // "table", "view", "virtual" or "shadow", as SQLite lists them
  bool strict = false;
  bool without_rowid = false;
  std::vector<DatabaseColumn> columns;
};

// A column of a table, by position in DatabaseSchema.
struct ColumnRef {
  std::size_t table = 0;
  std::size_t column = 0;
  friend bool operator==(const ColumnRef&, const ColumnRef&) = default;
};

// One column of a declared foreign key: `child` refers to `parent`.
struct ForeignKeyColumn {
  ColumnRef child;
  ColumnRef parent;
};

struct DatabaseSchema {
  std::vector<DatabaseTable> tables;  // the user's tables and views by name; SQLite's own left out
  std::vector<ForeignKeyColumn> foreign_keys;
  bool has_virtual_tables = false;
  std::vector<std::string> statistics_with_samples;  // sqlite_stat3, sqlite_stat4 where present

  const DatabaseTable& table(const ColumnRef& ref) const { return tables[ref.table]; }
  const DatabaseColumn& column(const ColumnRef& ref) const {
    return tables[ref.table].columns[ref.column];
  }
  // "TABLE.COLUMN" as the schema spells them.
  std::string name(const ColumnRef& ref) const;
};

// Reads the schema of the database's main file; false with `error` set.
bool read_schema(const SqliteDatabase& db, DatabaseSchema& schema, std::string& error);

// The column that `name` ("TABLE.COLUMN") names: the table and the column compared as SQLite
// compares names (ASCII letters in either case); a name with several dots is tried at each of
// them. False with `error` saying what the database has when nothing or more than one matches.
bool find_database_column(const DatabaseSchema& schema, std::string_view name, ColumnRef& ref,
                          std::string& error);

// Whether two names are the same to SQLite: ASCII letters compared in either case, other bytes as
// they are.
bool same_sqlite_name(std::string_view a, std::string_view b);

// Whether a column of STRICT type `declared_type` can hold a text value.
bool strict_type_holds_text(std::string_view declared_type);

}  // namespace vantorell_batch
