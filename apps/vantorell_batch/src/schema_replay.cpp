// schema_replay.cpp - stored CREATE statements run one at a time, with nothing else allowed in
// them, and checked against what the source stored.
#include "schema_replay.hpp"

#include <algorithm>
#include <tuple>

#include <sqlite3.h>

namespace vantorell_batch {

namespace {

// Replays a stored schema, one statement at a time, into a scratch database in memory and compares
// what SQLite stored there with the source. plan_copy_schema drives this: replay_stage assigns
// each object to a pass, replay_object makes it, and read_stored_objects reads the result back.
// The comparison has to come before the columns are dropped, because dropping them changes the
// stored statements. The first failure ends the plan and leaves its reason in `error`.
constexpr std::string_view STATISTICS_TABLE = "sqlite_stat1";
constexpr std::string_view SEQUENCE_TABLE = "sqlite_sequence";

// True for empty text too, which is what the tail is when the statement fills the whole string.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// A virtual table's module makes tables of its own when it is created, which the copy also
// copies as tables: only VACUUM can copy such a schema.
int refuse_virtual_tables(void* /*unused*/, int action, const char* /*unused*/,
                          const char* /*unused*/, const char* /*unused*/, const char* /*unused*/) {
  // The denial makes preparing the statement fail, so the module's code is not reached.
  return action == SQLITE_CREATE_VTABLE ? SQLITE_DENY : SQLITE_OK;
}

// All four fields take part, so two rows tie only when they are equal, and lists holding the same
// rows sort into the same sequence.
bool by_names(const StoredObject& a, const StoredObject& b) {
  return std::tie(a.type, a.name, a.table, a.sql) < std::tie(b.type, b.name, b.table, b.sql);
}

}  // namespace

bool read_stored_objects(const SqliteDatabase& db, std::string_view schema,
                         std::vector<StoredObject>& objects) {
  objects.clear();
  SqliteStatement rows(db, "SELECT type, name, tbl_name, sql FROM " + quote_identifier(schema) +
                               ".sqlite_schema ORDER BY rowid");
  if (!rows.ok()) return false;
  int status = SQLITE_ROW;
  while ((status = rows.step()) == SQLITE_ROW) {
    StoredObject& object = objects.emplace_back();
    object.type = rows.text(0);
    object.name = rows.text(1);
    object.table = rows.text(2);
    // A NULL stays an empty optional, by which replay_stage tells a constraint's index from one
    // made by CREATE INDEX.
    if (!rows.is_null(3)) object.sql = std::string(rows.text(3));
  }
  // Any other status means the read broke off, and `objects` then holds only the rows read so far.
  return status == SQLITE_DONE;
}

ReplayStage replay_stage(const StoredObject& object) {
  if (object.type == "table") {
    return object.name == SEQUENCE_TABLE ? ReplayStage::with_its_table : ReplayStage::tables;
  }
  if (object.type == "index") {
    return object.sql ? ReplayStage::indexes : ReplayStage::with_its_table;
  }
  return ReplayStage::views_and_triggers;
}

bool replay_object(const SqliteDatabase& db, const StoredObject& object, std::string& error) {
  if (object.type == "table" && object.name == STATISTICS_TABLE) {
    // Analysing the schema table alone makes the statistics table and writes no row in it.
    if (db.execute("ANALYZE sqlite_schema")) return true;
    error = "cannot make " + object.name + ": " + db.error();
    return false;
  }
  // The test may be case-sensitive because SQLite writes the leading keywords in capitals when it
  // stores a statement, however they were typed.
  if (!object.sql || !object.sql->starts_with("CREATE ")) {
    error = "the " + object.type + " " + object.name + " is not stored as a CREATE statement";
    return false;
  }
  const std::string& sql = *object.sql;
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  // SQLite consults the authorizer while it prepares, so it must be in place before the next call;
  // it is taken off again below so that later statements on this connection are not subject to it.
  sqlite3_set_authorizer(db.handle(), refuse_virtual_tables, nullptr);
  int status =
      sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &statement, &tail);
  // For "CREATE TABLE t(a); DROP TABLE u" the tail is " DROP TABLE u", which is not blank, so not
  // even the first statement is stepped.
  const bool one_statement =
      status == SQLITE_OK && statement != nullptr &&
      is_blank(std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail)));
  if (one_statement) {
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    }
  }
  // A status still at SQLITE_OK means the text prepared but was not stepped; it also makes the
  // return below false, as only SQLITE_DONE counts as success.
  if (!one_statement && status == SQLITE_OK) {
    error = "the " + object.type + " " + object.name + " is stored with more than one statement";
  } else if (status != SQLITE_DONE) {
    error = "cannot make the " + object.type + " " + object.name + ": " + db.error();
  }
  sqlite3_finalize(statement);
  sqlite3_set_authorizer(db.handle(), nullptr, nullptr);
  return status == SQLITE_DONE;
}

SchemaPlan plan_copy_schema(const std::vector<StoredObject>& source,
                            const std::vector<DroppedColumn>& dropped,
                            std::vector<StoredObject>& planned, std::string& error,
                            std::size_t& refused) {
  SqliteDatabase scratch;
  if (!scratch.open_in_memory()) {
    error = "cannot open a database in memory: " + scratch.error();
    return SchemaPlan::unreplayable;
  }
  // Kinds are checked before anything is replayed, because replay_stage would put an unknown one
  // among the views and triggers.
  for (const StoredObject& object : source) {
    if (object.type != "table" && object.type != "index" && object.type != "view" &&
        object.type != "trigger") {
      error = "it stores an object of the unknown kind " + object.type;
      return SchemaPlan::unreplayable;
    }
  }
  // Each pass walks the whole source, so objects keep their stored order within a stage. Those of
  // with_its_table match no pass and appear when their table is made.
  for (const ReplayStage stage :
       {ReplayStage::tables, ReplayStage::indexes, ReplayStage::views_and_triggers}) {
    for (const StoredObject& object : source) {
      if (replay_stage(object) == stage && !replay_object(scratch, object, error)) {
        return SchemaPlan::unreplayable;
      }
    }
  }
  if (!read_stored_objects(scratch, "main", planned)) {
    error = "cannot read the schema replayed: " + scratch.error();
    return SchemaPlan::unreplayable;
  }
  // Copies are sorted so that `planned` keeps its own order. A source stored as table t, index i,
  // table u is replayed as t, u, i, which is equal only once both are sorted.
  std::vector<StoredObject> expected = source;
  std::vector<StoredObject> replayed = planned;
  std::sort(expected.begin(), expected.end(), by_names);
  std::sort(replayed.begin(), replayed.end(), by_names);
  if (expected != replayed) {
    error = "SQLite stores its schema replayed otherwise than the file does";
    return SchemaPlan::unreplayable;
  }
  // Columns go in the order given, each from the schema the earlier drops left; `refused` is
  // written only when one fails.
  for (std::size_t d = 0; d < dropped.size(); ++d) {
    const std::string sql = "ALTER TABLE " + quote_identifier(dropped[d].table) + " DROP COLUMN " +
                            quote_identifier(dropped[d].column);
    if (!scratch.execute(sql.c_str())) {
      error = scratch.error();
      refused = d;
      return SchemaPlan::drop_failed;
    }
  }
  // Without drops, the rows read before the comparison are still current.
  if (!dropped.empty() && !read_stored_objects(scratch, "main", planned)) {
    error = "cannot read the schema replayed: " + scratch.error();
    return SchemaPlan::unreplayable;
  }
  return SchemaPlan::ready;
}

}  // namespace vantorell_batch
