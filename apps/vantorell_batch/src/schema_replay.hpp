// schema_replay.hpp - a database's schema as SQLite stored it, replayed statement by statement into
// a new database as VACUUM replays it, so that a copy can be written once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite_database.hpp"

namespace vantorell_batch {

// One row of a database's sqlite_schema, without the page it starts at.
struct StoredObject {
  std::string type;  // "table", "index", "view" or "trigger"
  std::string name;
  std::string table;               // the table an index or trigger belongs to; a table's own name
  std::optional<std::string> sql;  // none for the index of a table's own UNIQUE or PRIMARY KEY

  friend bool operator==(const StoredObject&, const StoredObject&) = default;
};

// The rows of `schema`.sqlite_schema ("main" or an attached database's name) in their stored
// order; false with the database's error() set.
bool read_stored_objects(const SqliteDatabase& db, std::string_view schema,
                         std::vector<StoredObject>& objects);

// When an object is replayed: tables before the data, indexes after it, views and triggers last,
// as VACUUM orders them. An object that comes with its table (the index of its own constraints,
// sqlite_sequence) has none.
enum class ReplayStage { with_its_table, tables, indexes, views_and_triggers };

ReplayStage replay_stage(const StoredObject& object);

// Makes `object` in the main database of `db`: its stored statement, which must be one CREATE
// statement and nothing more, or for sqlite_stat1 (which no CREATE may name) SQLite's own ANALYZE
// of the schema table. False with `error` set.
bool replay_object(const SqliteDatabase& db, const StoredObject& object, std::string& error);

// The schema a copy of `source` is to have: every object replayed, in VACUUM's order, into an
// empty database in memory opened as a file from outside is, then each of `dropped` (table and
// column names) removed by SQLite's ALTER TABLE ... DROP COLUMN. What replaying gave must equal
// what the source stored, object for object; else (a virtual table, statistics of a kind this
// build cannot make, a statement SQLite would store otherwise) the result is `unreplayable`, with
// `error` saying why. A column that cannot be removed is `drop_failed`, with SQLite's reason and
// its place in `dropped` in `refused`.
enum class SchemaPlan { ready, unreplayable, drop_failed };

struct DroppedColumn {
  std::string table;
  std::string column;
};

SchemaPlan plan_copy_schema(const std::vector<StoredObject>& source,
                            const std::vector<DroppedColumn>& dropped,
                            std::vector<StoredObject>& planned, std::string& error,
                            std::size_t& refused);

}  // namespace vantorell_batch
