// database_schema.cpp - the schema through SQLite's table-valued pragmas, each name bound as a
// value, and the lookup of TABLE.COLUMN names.
#include "database_schema.hpp"

#include <algorithm>
#include <optional>

#include <sqlite3.h>
#include <data_etl_engine/table/table_format.hpp>

namespace vantorell_batch {

namespace {

using data_etl_engine::table::quote_for_message;

// The longest list of names a message shows.
constexpr std::size_t NAMES_SHOWN = 20;

// SQLite ignores case in names for ASCII letters alone, so the folding stops there too.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The index is good only while the order of schema.tables stands, which is why read_schema sorts
// before it reads foreign keys.
std::optional<std::size_t> find_table(const DatabaseSchema& schema, std::string_view name) {
  for (std::size_t t = 0; t < schema.tables.size(); ++t) {
    if (same_sqlite_name(schema.tables[t].name, name)) return t;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_column(const DatabaseTable& table, std::string_view name) {
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    if (same_sqlite_name(table.columns[c].name, name)) return c;
  }
  return std::nullopt;
}

// `name` turns an item into its text, so tables, columns and references share this one function.
template <typename Items, typename Name>
std::string name_list(const Items& items, Name name) {
  std::string text;
  std::size_t shown = 0;
  for (const auto& item : items) {
    // Reached only when there is an item beyond the limit: 20 items are listed in full, while 25
    // give 20 names and "and 5 more".
    if (shown == NAMES_SHOWN) {
      text += ", and " + std::to_string(items.size() - NAMES_SHOWN) + " more";
      break;
    }
    text += (shown == 0 ? "" : ", ") + quote_for_message(name(item), 40);
    ++shown;
  }
  return text;
}

bool read_columns(const SqliteDatabase& db, DatabaseTable& table) {
  // table_xinfo lists generated and hidden columns, which table_info leaves out. The type is put
  // in upper case so that later comparisons with "INTEGER" or "TEXT" can be exact.
  SqliteStatement columns(db, "SELECT name, upper(type), pk, hidden FROM pragma_table_xinfo(?1)");
  if (!columns.ok()) return false;
  columns.bind(1, table.name);
  int status = SQLITE_ROW;
  std::vector<std::int64_t> key_positions;
  while ((status = columns.step()) == SQLITE_ROW) {
    DatabaseColumn& column = table.columns.emplace_back();
    column.name = columns.text(0);
    column.declared_type = columns.text(1);
    // `pk` is the column's place in the primary key, counted from 1, and 0 outside it. A column
    // that is one of several in the key is marked as well.
    column.unique = columns.integer(2) > 0;
    column.generated = columns.integer(3) >= 2;
    key_positions.push_back(columns.integer(2));
  }
  if (status != SQLITE_DONE) return false;
  const auto key_columns = std::count_if(key_positions.begin(), key_positions.end(),
                                         [](std::int64_t pk) { return pk > 0; });
  // SQLite makes a column another name for the rowid when it alone is the primary key, is declared
  // exactly INTEGER and the table has a rowid. INT PRIMARY KEY does not qualify, nor does a key of
  // two columns.
  if (table.kind == "table" && !table.without_rowid && key_columns == 1) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (key_positions[c] > 0 && table.columns[c].declared_type == "INTEGER") {
        table.columns[c].rowid_alias = true;
      }
    }
  }
  SqliteStatement indexes(db, "SELECT name FROM pragma_index_list(?1) WHERE \"unique\"");
  if (!indexes.ok()) return false;
  indexes.bind(1, table.name);
  std::vector<std::string> unique_indexes;
  while ((status = indexes.step()) == SQLITE_ROW) unique_indexes.emplace_back(indexes.text(0));
  if (status != SQLITE_DONE) return false;
  for (const std::string& index : unique_indexes) {
    SqliteStatement parts(db, "SELECT name FROM pragma_index_info(?1)");
    if (!parts.ok()) return false;
    parts.bind(1, index);
    while ((status = parts.step()) == SQLITE_ROW) {
      // Each column of a multi-column unique index is marked, so the flag tells that a column
      // takes part in a unique key, not that its values alone are distinct. Index parts that match
      // no column are passed over.
      if (const auto c = find_column(table, parts.text(0))) table.columns[*c].unique = true;
    }
    if (status != SQLITE_DONE) return false;
  }
  return true;
}

bool read_foreign_keys(const SqliteDatabase& db, DatabaseSchema& schema, std::size_t child) {
  // A key over several columns comes as one row per column, numbered by `seq` from 0; the ordering
  // keeps these rows together and in sequence.
  SqliteStatement keys(
      db,
      "SELECT \"table\", \"from\", \"to\", seq FROM pragma_foreign_key_list(?1) ORDER BY id, seq");
  if (!keys.ok()) return false;
  keys.bind(1, schema.tables[child].name);
  int status = SQLITE_ROW;
  while ((status = keys.step()) == SQLITE_ROW) {
    const auto parent = find_table(schema, keys.text(0));
    const auto from = find_column(schema.tables[child], keys.text(1));
    if (!parent || !from) continue;  // a key to a table that does not exist binds nothing
    std::optional<std::size_t> to;
    // "to" is NULL when the declaration names the parent table without columns.
    if (!keys.is_null(2)) {
      to = find_column(schema.tables[*parent], keys.text(2));
    } else {
      // No parent column named: the parent's primary key, column by column.
      SqliteStatement key(db, "SELECT name FROM pragma_table_xinfo(?1) WHERE pk = ?2");
      key.bind(1, schema.tables[*parent].name);
      // `seq` counts from 0 and `pk` from 1, so the first column of the key pairs with pk 1.
      key.bind(2, keys.integer(3) + 1);
      if (key.step() == SQLITE_ROW) to = find_column(schema.tables[*parent], key.text(0));
    }
    // One entry is stored per column pair, so a two-column key gives two. A pair whose parent
    // column is not found is left out.
    if (to) schema.foreign_keys.push_back({{child, *from}, {*parent, *to}});
  }
  // The loop also ends on an error, which this tells from the normal end of the rows.
  return status == SQLITE_DONE;
}

}  // namespace

std::string DatabaseSchema::name(const ColumnRef& ref) const {
  return table(ref).name + "." + column(ref).name;
}

// Works in passes that depend on each other: list the tables, sort them, read their columns, then
// link the foreign keys. On failure `schema` may be partly filled.
bool read_schema(const SqliteDatabase& db, DatabaseSchema& schema, std::string& error) {
  schema = DatabaseSchema{};
  // Restricting to 'main' leaves out temporary and attached databases. The list covers views and
  // virtual tables too, told apart by `type`.
  SqliteStatement tables(
      db, "SELECT name, type, wr, strict FROM pragma_table_list WHERE schema = 'main'");
  if (!tables.ok()) {
    error = db.error();
    return false;
  }
  int status = SQLITE_ROW;
  while ((status = tables.step()) == SQLITE_ROW) {
    const std::string name(tables.text(0));
    // SQLite reserves this prefix for its own tables, so they stay out of the schema. The stat3
    // and stat4 tables are noted apart because they hold samples of indexed values, copied out of
    // the user's rows.
    if (upper(name).starts_with("SQLITE_")) {
      if (same_sqlite_name(name, "sqlite_stat3") || same_sqlite_name(name, "sqlite_stat4")) {
        schema.statistics_with_samples.push_back(name);
      }
      continue;
    }
    DatabaseTable& table = schema.tables.emplace_back();
    table.name = name;
    table.kind = tables.text(1);
    table.strict = tables.integer(3) != 0;
    table.without_rowid = tables.integer(2) != 0;
    if (table.kind == "virtual") schema.has_virtual_tables = true;
  }
  if (status != SQLITE_DONE) {
    error = db.error();
    return false;
  }
  // In the order of their names, whatever order SQLite lists them in.
  std::vector<std::size_t> order(schema.tables.size());
  for (std::size_t t = 0; t < order.size(); ++t) order[t] = t;
  // Names compare byte by byte, so "Zeta" comes before "alpha".
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return schema.tables[a].name < schema.tables[b].name;
  });
  std::vector<DatabaseTable> sorted;
  // `order` holds each index once, so no table is moved from twice.
  for (const std::size_t t : order) sorted.push_back(std::move(schema.tables[t]));
  schema.tables = std::move(sorted);
  for (DatabaseTable& table : schema.tables) {
    if (!read_columns(db, table)) {
      error = db.error();
      return false;
    }
  }
  // This needs a loop of its own: a key may lead to a table later in the order, whose columns must
  // already be read for find_column to see them.
  for (std::size_t t = 0; t < schema.tables.size(); ++t) {
    if (schema.tables[t].kind == "table" && !read_foreign_keys(db, schema, t)) {
      error = db.error();
      return false;
    }
  }
  return true;
}

bool find_database_column(const DatabaseSchema& schema, std::string_view name, ColumnRef& ref,
                          std::string& error) {
  std::vector<ColumnRef> found;
  std::optional<std::size_t> table_without_column;
  // Names may themselves hold dots, so each dot is tried as the split: "a.b.c" can be column "b.c"
  // of table "a" or column "c" of table "a.b". If both exist the name is ambiguous and refused.
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos;
       dot = name.find('.', dot + 1)) {
    const auto table = find_table(schema, name.substr(0, dot));
    if (!table) continue;
    if (const auto column = find_column(schema.tables[*table], name.substr(dot + 1))) {
      found.push_back({*table, *column});
    } else {
      table_without_column = table;
    }
  }
  if (found.size() == 1) {
    ref = found.front();
    return true;
  }
  if (found.size() > 1) {
    error = "names more than one column: " +
            name_list(found, [&](const ColumnRef& r) { return schema.name(r); });
    return false;
  }
  if (name.find('.') == std::string_view::npos) {
    error = "name the column as TABLE.COLUMN; ";
  } else if (table_without_column) {
    const DatabaseTable& table = schema.tables[*table_without_column];
    // A matched table name has the same length as the text before the dot, as same_sqlite_name
    // compares sizes, so skipping that length plus one lands on the column part.
    error = "table " + quote_for_message(table.name, 40) + " has no column " +
            quote_for_message(name.substr(table.name.size() + 1), 40) + "; it has " +
            name_list(table.columns, [](const DatabaseColumn& c) { return c.name; });
    return false;
  } else {
    // With several dots, the text before the last one is shown as the table.
    error = "no table " + quote_for_message(name.substr(0, name.rfind('.')), 40) + "; ";
  }
  // Completes the two messages that end in "; ", for a name without a dot and for an unknown
  // table.
  error += schema.tables.empty()
               ? "the database has no tables"
               : "the database has " +
                     name_list(schema.tables, [](const DatabaseTable& t) { return t.name; });
  return false;
}

bool same_sqlite_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Expects the type in upper case, as read_columns stores it. Of the types a STRICT table allows,
// these two accept any text: TEXT stores it, and ANY keeps a value as given.
bool strict_type_holds_text(std::string_view declared_type) {
  return declared_type == "TEXT" || declared_type == "ANY";
}

}  // namespace vantorell_batch
