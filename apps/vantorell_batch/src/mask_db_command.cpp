// mask_db_command.cpp - mask-db: a copy of an SQLite database with its personal identifiers
// masked by the functions of mask, keys still joinable, and no raw value left in the file.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>
#include <CLI/CLI.hpp>
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>
#include <data_etl_engine/table/table_format.hpp>

#include "commands.hpp"
#include "database_schema.hpp"
#include "masking.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "schema_replay.hpp"
#include "sqlite_database.hpp"
#include "work_pool.hpp"

namespace vantorell_batch {

namespace {

namespace cleaner = data_etl_engine::cleaner;
using data_etl_engine::table::quote_for_message;

constexpr std::string_view PAN_PREFIX = "PAN_MASK";
// Numeric pseudonyms are 2^48 plus the 48 bits of the digest a text pseudonym shows: always 15
// decimal digits, and in hexadecimal a 1 followed by the text pseudonym's twelve digits.
constexpr std::int64_t NUMERIC_PSEUDONYM_BASE = std::int64_t{1} << 48;
constexpr std::int64_t NUMERIC_PSEUDONYM_END = std::int64_t{1} << 49;
constexpr int BUSY_TIMEOUT_MS = 5000;
constexpr std::size_t DISTINCT_BATCH = 4096;
constexpr std::uint64_t PROGRESS_EVERY = 4096;
// The name the source is attached under in the connection that writes a rebuilt copy.
constexpr std::string_view SOURCE_SCHEMA = "vantorell_source";
// The page cache of the copy being written: room for the whole copy up to this size, so that
// pages are written once, at the commit.
constexpr std::int64_t MOST_CACHE_KIB = 1 << 20;
constexpr std::int64_t LEAST_CACHE_KIB = 16 << 10;
// A copy of a large source is written in SQLite's largest pages: its tables and indexes outgrow
// the processor's caches, and every row inserted at a random place in an index (a unique key
// whose masked values are in no order) then costs a walk through pages that are not in them. In
// pages of 64 KiB that walk is a page shorter, the page cache holds a sixteenth as many pages,
// and the copy is written in larger pieces. A smaller source keeps its own page size, which
// costs it nothing.
constexpr std::int64_t LARGE_PAGE_SIZE = 65536;
constexpr std::int64_t LARGE_SOURCE_BYTES = std::int64_t{32} << 20;

struct MaskDbArguments {
  std::string source;
  std::string output;
  MaskingOptions masking;
  bool vacuum_copy = false;  // copy the whole file and mask it in place, as for any schema
};

// How the source's file is laid out, which a rebuilt copy takes over.
struct FileLayout {
  std::int64_t page_size = 4096;
  std::int64_t auto_vacuum = 0;
  std::string_view encoding = "UTF-8";
  std::int64_t size = 0;       // bytes of the file
  std::int64_t live_size = 0;  // bytes of its pages in use
};

// The page size of a rebuilt copy.
std::int64_t copy_page_size(const FileLayout& layout) {
  return layout.live_size >= LARGE_SOURCE_BYTES ? std::max(layout.page_size, LARGE_PAGE_SIZE)
                                                : layout.page_size;
}

// One column the copy rewrites, and what rewriting it did.
struct PlannedColumn {
  ColumnRef ref;
  MaskRule rule = MaskRule::keep;
  std::string prefix;                // for --id
  std::string option;                // the option that named it
  std::optional<ColumnRef> follows;  // the key it refers to, when a foreign key brought it in
  bool numeric = false;              // an integer key: numeric pseudonyms
  std::int64_t shift = 0;            // added to its values before masking (see make_room)

  std::uint64_t masked = 0;
  std::uint64_t empty = 0;
  std::uint64_t nulls = 0;
  std::uint64_t shown_masks = 0;  // Aadhaar numbers shown as XXXX-XXXX- and four digits
  DistinctPseudonyms distinct;
  std::vector<cleaner::PseudonymDigest> pending_digests;
  std::vector<std::uint64_t> pending_hashes;

  // Counts the pending values, on `pool` while SQLite goes on writing.
  void flush(WorkPool& pool, std::vector<std::future<void>>& counting) {
    if (pending_digests.empty()) return;
    counting.push_back(
        pool.submit([this, digests = std::move(pending_digests),
                     hashes = std::move(pending_hashes)] { distinct.add(digests, hashes); }));
    pending_digests.clear();
    pending_hashes.clear();
    pending_digests.reserve(DISTINCT_BATCH);
    pending_hashes.reserve(DISTINCT_BATCH);
  }
};

// What the SQL function masks with.
struct MaskingState {
  std::string salt;
  std::deque<PlannedColumn> columns;  // stable addresses: each holds its own locks
  Progress* progress = nullptr;
  WorkPool* counting_pool = nullptr;
  std::vector<std::future<void>> counting;

  void remember(PlannedColumn& column, cleaner::PseudonymDigest digest, std::uint64_t hash) {
    column.pending_digests.push_back(digest);
    column.pending_hashes.push_back(hash);
    if (column.pending_digests.size() == DISTINCT_BATCH) column.flush(*counting_pool, counting);
  }
  // Waits for every count begun, then has the counting thread settle the counts' tables beside
  // what follows (the counts wait for a shard still being settled).
  void finish_counting() {
    for (PlannedColumn& column : columns) column.flush(*counting_pool, counting);
    for (std::future<void>& done : counting) done.wait();
    counting.clear();
    for (PlannedColumn& column : columns) {
      counting.push_back(counting_pool->submit([&column] { column.distinct.settle({}); }));
    }
  }
  std::uint64_t cells = 0;
  std::uint64_t cells_per_row = 1;
};

// vantorell_mask(COLUMN, VALUE): the masked form of VALUE for planned column COLUMN. NULL stays
// NULL and an empty text stays empty; any other value is masked over its text as SQLite writes
// it (42 as "42", so the same as in a CSV export), a BLOB over its bytes.
void mask_value(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  auto* state = static_cast<MaskingState*>(sqlite3_user_data(context));
  const sqlite3_int64 index = sqlite3_value_int64(argv[0]);
  if (index < 0 || static_cast<std::size_t>(index) >= state->columns.size()) {
    sqlite3_result_error(context, "vantorell_mask: no such column", -1);
    return;
  }
  PlannedColumn& column = state->columns[static_cast<std::size_t>(index)];
  sqlite3_value* value = argv[1];
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) {
    ++column.nulls;
    sqlite3_result_null(context);
    return;
  }
  const void* data = type == SQLITE_BLOB ? sqlite3_value_blob(value) : sqlite3_value_text(value);
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
  const std::string_view text =
      data == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(data), size);
  if (text.empty()) {
    ++column.empty;
    sqlite3_result_value(context, value);
    return;
  }
  ++column.masked;
  if (++state->cells % PROGRESS_EVERY == 0) {
    state->progress->set_rows(state->cells / state->cells_per_row);
  }
  const auto result_text = [context](const std::string& masked) {
    sqlite3_result_text64(context, masked.data(), masked.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  };
  std::string_view prefix = column.prefix;
  switch (column.rule) {
    case MaskRule::phone:
      result_text(mask_phone(text));
      return;
    case MaskRule::aadhaar: {
      std::uint32_t shown_digits = 0;
      if (cleaner::aadhaar_shown_digits(text, shown_digits)) {
        ++column.shown_masks;
        result_text(cleaner::aadhaar_display_mask(shown_digits));
        return;
      }
      prefix = cleaner::AADHAAR_PSEUDONYM_PREFIX;
      break;
    }
    case MaskRule::pan:
      prefix = PAN_PREFIX;
      break;
    default:
      break;
  }
  cleaner::PseudonymDigest digest = 0;
  cleaner::pseudonym_digests(state->salt, std::span(&text, 1), std::span(&digest, 1));
  state->remember(column, digest, value_hash(text));
  if (column.numeric) {
    sqlite3_result_int64(context, NUMERIC_PSEUDONYM_BASE + static_cast<std::int64_t>(digest));
  } else {
    result_text(cleaner::pseudonym_text(prefix, digest));
  }
}

std::string quoted(const DatabaseSchema& schema, const ColumnRef& ref) {
  return quote_for_message(schema.name(ref), 60);
}

bool is_integer_type(std::string_view type) { return type == "INT" || type == "INTEGER"; }

// Violations of each declared foreign key, by child table and key, as PRAGMA foreign_key_check
// counts them.
using ViolationCounts = std::map<std::pair<std::string, std::string>, std::uint64_t>;

bool count_violations(const SqliteDatabase& db, ViolationCounts& counts) {
  SqliteStatement check(db,
                        "SELECT \"table\", parent, count(*) FROM pragma_foreign_key_check "
                        "GROUP BY \"table\", parent");
  if (!check.ok()) return false;
  int status = SQLITE_ROW;
  while ((status = check.step()) == SQLITE_ROW) {
    counts[{std::string(check.text(0)), std::string(check.text(1))}] =
        static_cast<std::uint64_t>(check.integer(2));
  }
  return status == SQLITE_DONE;
}

class MaskDbRun {
 public:
  MaskDbRun(RunContext& context, const MaskDbArguments& args)
      : context_(context), args_(args), source_name_(args.source), output_name_(args.output) {}

  ExitCode run();

 private:
  ExitCode fail(const std::string& text) {
    if (progress_) progress_->stop();
    context_.messages.error(text);
    for (const OutputFile* file : {&raw_copy_, &final_copy_}) {
      if (!file->temporary_path().empty()) remove_companion_files(file->temporary_path());
    }
    return ExitCode::failed;
  }
  bool plan(std::string& error);
  bool plan_one(const std::string& name, MaskRule rule, const std::optional<std::string>& prefix,
                std::string& error);
  bool follow_foreign_keys();
  bool check_types(std::string& error);
  bool make_room(const SqliteDatabase& copy, PlannedColumn& column);
  bool mask_tables(const SqliteDatabase& copy, std::string& error);
  bool check_keys(const SqliteDatabase& copy, std::string& error);
  std::string collisions_in(std::size_t table);
  ExitCode copy_by_vacuum(SqliteDatabase& source);
  ExitCode copy_by_rebuilding(const std::vector<StoredObject>& planned, const FileLayout& layout);
  bool copy_rows(const SqliteDatabase& copy, const StoredObject& object, std::string& error);
  std::string summary() const;

  RunContext& context_;
  const MaskDbArguments& args_;
  std::string source_name_;
  std::string output_name_;
  DatabaseSchema schema_;
  MaskingState state_;
  std::vector<ColumnRef> dropped_;
  std::map<std::pair<std::size_t, std::size_t>, std::string> named_by_;
  std::unique_ptr<Progress> progress_;
  OutputFile raw_copy_;
  OutputFile final_copy_;
  std::vector<FileIdentity> inputs_;
  std::vector<StoredObject> source_objects_;
  bool keys_involved_ = false;
  ViolationCounts violations_before_;
  std::vector<std::string> broken_keys_;
  std::deque<std::string> phases_;  // texts the progress line shows
  std::uint64_t rows_ = 0;
  std::uint64_t tables_ = 0;
};

bool MaskDbRun::plan_one(const std::string& name, MaskRule rule,
                         const std::optional<std::string>& prefix, std::string& error) {
  const std::string option(rule_option(rule));
  ColumnRef ref;
  std::string why;
  const std::string named = source_name_ + ": " + option + " " + quote_for_message(name, 60) + ": ";
  if (!find_database_column(schema_, name, ref, why)) {
    error = named + why;
    return false;
  }
  const DatabaseTable& table = schema_.table(ref);
  if (table.kind == "view") {
    error = named + quote_for_message(table.name, 40) + " is a view; name the table it reads";
    return false;
  }
  if (table.kind != "table") {
    error = named + quote_for_message(table.name, 40) +
            " is a virtual table or part of one; name an ordinary table";
    return false;
  }
  if (schema_.column(ref).generated) {
    error =
        named + "a generated column, computed from others; mask the columns it is computed from";
    return false;
  }
  const auto key = std::make_pair(ref.table, ref.column);
  if (const auto before = named_by_.find(key); before != named_by_.end()) {
    error = source_name_ + ": column " + quoted(schema_, ref) + " is named by both " +
            before->second + " and " + option;
    return false;
  }
  named_by_[key] = option;
  if (rule == MaskRule::drop) {
    dropped_.push_back(ref);
    return true;
  }
  PlannedColumn& column = state_.columns.emplace_back();
  column.ref = ref;
  column.rule = rule;
  column.prefix = prefix.value_or(table.name);
  column.option = option;
  return true;
}

// An --id column's pseudonyms go to every column whose foreign key refers to it, and on to the
// columns that refer to those, unless the user named that column with an option of its own.
bool MaskDbRun::follow_foreign_keys() {
  for (std::size_t next = 0; next < state_.columns.size(); ++next) {
    if (state_.columns[next].rule != MaskRule::id) continue;
    const ColumnRef parent = state_.columns[next].ref;
    const std::string prefix = state_.columns[next].prefix;
    for (const ForeignKeyColumn& key : schema_.foreign_keys) {
      if (!(key.parent == parent)) continue;
      const auto child = std::make_pair(key.child.table, key.child.column);
      if (named_by_.contains(child)) continue;
      named_by_[child] = "the foreign key to " + quoted(schema_, parent);
      PlannedColumn& column = state_.columns.emplace_back();
      column.ref = key.child;
      column.rule = MaskRule::id;
      column.prefix = prefix;
      column.option = "--id";
      column.follows = parent;
    }
  }
  return true;
}

// An INTEGER PRIMARY KEY or a STRICT integer column holds only numbers: every column masked
// under its prefix gets numeric pseudonyms, so that types and joins hold. A column that cannot
// hold its masked values is refused before any work.
bool MaskDbRun::check_types(std::string& error) {
  std::set<std::string> numeric_prefixes;
  for (const PlannedColumn& column : state_.columns) {
    const DatabaseColumn& info = schema_.column(column.ref);
    const bool integer_only = info.rowid_alias || (schema_.table(column.ref).strict &&
                                                   is_integer_type(info.declared_type));
    if (column.rule == MaskRule::id && integer_only) numeric_prefixes.insert(column.prefix);
  }
  for (PlannedColumn& column : state_.columns) {
    column.numeric = column.rule == MaskRule::id && numeric_prefixes.contains(column.prefix);
    const DatabaseColumn& info = schema_.column(column.ref);
    const bool strict = schema_.table(column.ref).strict;
    const std::string named =
        source_name_ + ": " + column.option + " " + quoted(schema_, column.ref);
    if (!column.numeric && info.rowid_alias) {
      error = named + ": an INTEGER PRIMARY KEY holds only whole numbers, not the text of the " +
              column.option + " mask; give it --id instead";
      return false;
    }
    if (!column.numeric && strict && !strict_type_holds_text(info.declared_type)) {
      error = named + ": a STRICT " + info.declared_type +
              " column, which cannot hold the text of its mask";
      return false;
    }
    if (column.numeric && strict && info.declared_type == "BLOB") {
      error = named + ": a STRICT BLOB column, which cannot hold numeric pseudonyms";
      return false;
    }
  }
  return true;
}

bool MaskDbRun::plan(std::string& error) {
  const MaskingOptions& options = args_.masking;
  for (const std::string& name : options.pan) {
    if (!plan_one(name, MaskRule::pan, std::nullopt, error)) return false;
  }
  for (const std::string& name : options.aadhaar) {
    if (!plan_one(name, MaskRule::aadhaar, std::nullopt, error)) return false;
  }
  for (const std::string& name : options.phone) {
    if (!plan_one(name, MaskRule::phone, std::nullopt, error)) return false;
  }
  for (const std::string& option : options.id) {
    const IdColumn id = parse_id_option(option);
    if (!plan_one(id.column, MaskRule::id, id.prefix, error)) return false;
  }
  for (const std::string& name : options.drop) {
    if (!plan_one(name, MaskRule::drop, std::nullopt, error)) return false;
  }
  follow_foreign_keys();
  return check_types(error);
}

// Masking a unique integer key in place must never make two rows hold one value on the way:
// when the values already sit where the numeric pseudonyms go, they first move by `shift` to
// numbers no row holds and no pseudonym takes, and are masked from there.
bool MaskDbRun::make_room(const SqliteDatabase& copy, PlannedColumn& column) {
  const DatabaseColumn& info = schema_.column(column.ref);
  if (!column.numeric || !info.unique) return true;
  const std::string table = quote_identifier(schema_.table(column.ref).name);
  const std::string name = quote_identifier(info.name);
  SqliteStatement range(copy, "SELECT min(" + name + "), max(" + name + "), sum(typeof(" + name +
                                  ") NOT IN ('integer', 'null')) FROM " + table);
  if (range.step() != SQLITE_ROW) return false;
  if (range.is_null(0) || range.integer(2) != 0) return true;  // nothing to move, or not numbers
  const std::int64_t low = range.integer(0);
  const std::int64_t high = range.integer(1);
  if (high < NUMERIC_PSEUDONYM_BASE || low >= NUMERIC_PSEUDONYM_END) return true;
  // Above both the values and the pseudonyms, or else below both, wherever that fits in 64 bits.
  std::int64_t shift = 0;
  std::int64_t moved_end = 0;
  const std::int64_t above = std::max(high, NUMERIC_PSEUDONYM_END - 1);
  const std::int64_t below = std::min(low, NUMERIC_PSEUDONYM_BASE);
  const bool fits_above = above < INT64_MAX && !__builtin_sub_overflow(above + 1, low, &shift) &&
                          !__builtin_add_overflow(high, shift, &moved_end);
  if (!fits_above && !(below > INT64_MIN && !__builtin_sub_overflow(below - 1, high, &shift) &&
                       !__builtin_add_overflow(low, shift, &moved_end))) {
    return true;  // the values fill nearly all 64 bits; masked where they are
  }
  column.shift = shift;
  SqliteStatement move(copy, "UPDATE " + table + " SET " + name + " = " + name + " + ?1");
  move.bind(1, column.shift);
  return move.run();
}

bool MaskDbRun::mask_tables(const SqliteDatabase& copy, std::string& error) {
  std::vector<std::size_t> tables;
  for (const PlannedColumn& column : state_.columns) {
    if (std::find(tables.begin(), tables.end(), column.ref.table) == tables.end()) {
      tables.push_back(column.ref.table);
    }
  }
  std::vector<std::string> phases;
  phases.reserve(tables.size());
  for (const std::size_t t : tables) {
    const DatabaseTable& table = schema_.tables[t];
    phases.push_back("masking " + table.name);
    progress_->phase(phases.back().c_str());
    std::string sql = "UPDATE " + quote_identifier(table.name) + " SET ";
    std::vector<std::pair<std::size_t, std::int64_t>> parameters;  // column index, shift
    state_.cells_per_row = 0;
    for (std::size_t i = 0; i < state_.columns.size(); ++i) {
      PlannedColumn& column = state_.columns[i];
      if (column.ref.table != t) continue;
      if (!make_room(copy, column)) {
        error = "cannot mask " + quoted(schema_, column.ref) + ": " + copy.error();
        return false;
      }
      const std::string name = quote_identifier(table.columns[column.ref.column].name);
      const int at = static_cast<int>(parameters.size()) * 2 + 1;
      // A moved key is masked from its own value again: the shift is taken off first.
      const std::string value =
          column.shift == 0 ? name : "(" + name + " - ?" + std::to_string(at + 1) + ")";
      sql += (parameters.empty() ? "" : ", ") + name + " = vantorell_mask(?" + std::to_string(at) +
             ", " + value + ")";
      parameters.emplace_back(i, column.shift);
      ++state_.cells_per_row;
    }
    SqliteStatement update(copy, sql);
    for (std::size_t p = 0; p < parameters.size(); ++p) {
      update.bind(static_cast<int>(p) * 2 + 1, static_cast<std::int64_t>(parameters[p].first));
      if (parameters[p].second != 0) update.bind(static_cast<int>(p) * 2 + 2, parameters[p].second);
    }
    if (!update.run()) {
      error = "cannot mask the table " + quote_for_message(table.name, 40) + ": " + copy.error() +
              collisions_in(t);
      return false;
    }
    rows_ += static_cast<std::uint64_t>(sqlite3_changes64(copy.handle()));
    ++tables_;
  }
  state_.finish_counting();
  return true;
}

// Why a table's masked values may have broken one of its keys: the note for each column where two
// different values now share a pseudonym.
std::string MaskDbRun::collisions_in(std::size_t table) {
  state_.finish_counting();
  std::string notes;
  for (PlannedColumn& column : state_.columns) {
    if (column.ref.table != table) continue;
    if (column.distinct.distinct_values() != column.distinct.distinct_pseudonyms()) {
      notes += "; two different values of " + quoted(schema_, column.ref) +
               " share one pseudonym: mask again under another salt";
    }
  }
  return notes;
}

// The warnings for the foreign keys that the copy breaks and the source did not.
bool MaskDbRun::check_keys(const SqliteDatabase& copy, std::string& error) {
  if (!keys_involved_) return true;
  ViolationCounts violations_after;
  if (!count_violations(copy, violations_after)) {
    error = output_name_ + ": cannot check its foreign keys: " + copy.error();
    return false;
  }
  for (const auto& [key, count] : violations_after) {
    const std::uint64_t before = violations_before_[key];
    if (count <= before) continue;
    broken_keys_.push_back(
        "in the copy, " + count_text(count - before) + " more rows of " +
        quote_for_message(key.first, 40) + " refer to a row of " +
        quote_for_message(key.second, 40) + " that is not there (" + count_text(count) +
        " in all, " + count_text(before) +
        " in the source): mask both sides of that foreign key with --id and one prefix");
  }
  return true;
}

// One table's rows from the source into the copy: those of a table with nothing masked or
// removed as SQLite copies them for VACUUM, any other's column by column with the masks applied
// on the way, its rowids kept.
bool MaskDbRun::copy_rows(const SqliteDatabase& copy, const StoredObject& object,
                          std::string& error) {
  const std::string target = "main." + quote_identifier(object.name);
  const std::string from = quote_identifier(SOURCE_SCHEMA) + "." + quote_identifier(object.name);
  if (object.name.starts_with("sqlite_")) {
    // sqlite_sequence and sqlite_stat1, which SQLite itself writes to as the copy is made.
    const std::string sql =
        "DELETE FROM " + target + "; INSERT INTO " + target + " SELECT * FROM " + from;
    if (copy.execute(sql.c_str())) return true;
    error = "cannot copy " + object.name + ": " + copy.error();
    return false;
  }
  const auto found = std::find_if(schema_.tables.begin(), schema_.tables.end(),
                                  [&](const DatabaseTable& t) { return t.name == object.name; });
  if (found == schema_.tables.end()) {
    error = "cannot copy the table " + quote_for_message(object.name, 40) + ": it is not listed";
    return false;
  }
  const auto t = static_cast<std::size_t>(found - schema_.tables.begin());
  const DatabaseTable& table = *found;
  std::vector<std::size_t> masks(table.columns.size(), state_.columns.size());
  for (std::size_t i = 0; i < state_.columns.size(); ++i) {
    if (state_.columns[i].ref.table == t) masks[state_.columns[i].ref.column] = i;
  }
  std::vector<bool> removed(table.columns.size(), false);
  for (const ColumnRef& ref : dropped_) {
    if (ref.table == t) removed[ref.column] = true;
  }
  const bool masked = std::any_of(masks.begin(), masks.end(),
                                  [&](std::size_t i) { return i < state_.columns.size(); });
  const bool whole = !masked &&
                     std::none_of(removed.begin(), removed.end(), [](bool r) { return r; }) &&
                     std::none_of(table.columns.begin(), table.columns.end(),
                                  [](const DatabaseColumn& c) { return c.generated; });
  if (whole) {
    const std::string sql = "INSERT INTO " + target + " SELECT * FROM " + from;
    if (copy.execute(sql.c_str())) return true;
    error = "cannot copy the table " + quote_for_message(table.name, 40) + ": " + copy.error();
    return false;
  }
  std::string names;
  std::string values;
  const auto add = [&](const std::string& name, const std::string& value) {
    names += (names.empty() ? "" : ", ") + name;
    values += (values.empty() ? "" : ", ") + value;
  };
  // A rowid table keeps its rowids under whichever of SQLite's names for them no column takes
  // (an INTEGER PRIMARY KEY is its rowid already).
  const bool has_alias = std::any_of(table.columns.begin(), table.columns.end(),
                                     [](const DatabaseColumn& c) { return c.rowid_alias; });
  if (!table.without_rowid && !has_alias) {
    for (const std::string_view rowid : {"rowid", "_rowid_", "oid"}) {
      const bool taken =
          std::any_of(table.columns.begin(), table.columns.end(),
                      [&](const DatabaseColumn& c) { return same_sqlite_name(c.name, rowid); });
      if (!taken) {
        add(std::string(rowid), std::string(rowid));
        break;
      }
    }
  }
  std::vector<std::size_t> bound;
  state_.cells_per_row = 0;
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const DatabaseColumn& column = table.columns[c];
    if (column.generated || removed[c]) continue;
    const std::string name = quote_identifier(column.name);
    if (masks[c] == state_.columns.size()) {
      add(name, name);
      continue;
    }
    bound.push_back(masks[c]);
    add(name, "vantorell_mask(?" + std::to_string(bound.size()) + ", " + name + ")");
    ++state_.cells_per_row;
  }
  SqliteStatement insert(
      copy, "INSERT INTO " + target + "(" + names + ") SELECT " + values + " FROM " + from);
  for (std::size_t p = 0; p < bound.size(); ++p) {
    insert.bind(static_cast<int>(p) + 1, static_cast<std::int64_t>(bound[p]));
  }
  if (!insert.run()) {
    error = "cannot mask the table " + quote_for_message(table.name, 40) + ": " + copy.error() +
            collisions_in(t);
    return false;
  }
  if (masked) {
    rows_ += static_cast<std::uint64_t>(sqlite3_changes64(copy.handle()));
    ++tables_;
  }
  return true;
}

std::string MaskDbRun::summary() const {
  std::string text = "mask-db: " + std::to_string(rows_) + " rows masked in " +
                     std::to_string(tables_) + (tables_ == 1 ? " table" : " tables");
  for (const PlannedColumn& column : state_.columns) {
    text += "; " + quoted(schema_, column.ref);
    if (column.follows) text += " (following " + quoted(schema_, *column.follows) + ")";
    text += " " + count_text(column.masked) + " masked";
    if (column.rule == MaskRule::aadhaar) {
      text += " (" + count_text(column.shown_masks) + " to their last four digits)";
    }
    if (column.rule != MaskRule::phone) {
      text += ", " + count_text(column.distinct.distinct_values()) + " distinct values, " +
              count_text(column.distinct.distinct_pseudonyms()) + " distinct " +
              (column.numeric ? "numeric pseudonyms" : "pseudonyms");
    }
    if (column.nulls > 0) text += ", " + count_text(column.nulls) + " NULL left NULL";
    if (column.empty > 0) text += ", " + count_text(column.empty) + " empty left empty";
  }
  std::string dropped;
  for (const ColumnRef& ref : dropped_)
    dropped += (dropped.empty() ? "" : ", ") + quoted(schema_, ref);
  if (!dropped.empty()) text += "; removed " + dropped;
  return text;
}

// The rebuilt copy is written once: the planned tables made in a new database, every table's rows
// copied from one snapshot of the source by INSERT ... SELECT with the masks applied on the way
// (so no raw value of a masked column ever reaches the copy's file), then the indexes built from
// the rows, then the views and triggers, as VACUUM writes a database.
ExitCode MaskDbRun::copy_by_rebuilding(const std::vector<StoredObject>& planned,
                                       const FileLayout& layout) {
  std::string error;
  if (!final_copy_.open(args_.output, inputs_, TemporaryKind::named, error)) return fail(error);
  SqliteDatabase copy;
  if (!copy.open(final_copy_.temporary_path(), OpenMode::read_write, BUSY_TIMEOUT_MS)) {
    return fail(output_name_ + ": cannot open the copy: " + copy.error());
  }
  // Its triggers do not fire and its foreign keys are not enforced (ON UPDATE CASCADE and the
  // like): it receives rows that are already what they are to be. It is private to this run and
  // discarded on any failure, so its journal stays in memory and it is synced once, when it is
  // put in place. It never holds a raw value, so space freed in its pages is not zeroed.
  sqlite3_db_config(copy.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  const std::int64_t cache_kib =
      std::clamp(layout.size / 1024 + layout.size / 4096, LEAST_CACHE_KIB, MOST_CACHE_KIB);
  const std::string settings =
      "PRAGMA page_size = " + std::to_string(copy_page_size(layout)) +
      "; PRAGMA auto_vacuum = " + std::to_string(layout.auto_vacuum) + "; PRAGMA encoding = '" +
      std::string(layout.encoding) +
      "'; PRAGMA foreign_keys = OFF; PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; "
      "PRAGMA main.locking_mode = EXCLUSIVE; PRAGMA main.secure_delete = OFF; "
      "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -" +
      std::to_string(cache_kib) +
      "; PRAGMA threads = " + std::to_string(context_.threads > 1 ? context_.threads - 1 : 0);
  if (!copy.execute(settings.c_str())) {
    return fail(output_name_ + ": cannot prepare the copy: " + copy.error());
  }
  {
    SqliteStatement attach(copy, "ATTACH ?1 AS " + quote_identifier(SOURCE_SCHEMA));
    attach.bind(1, sqlite_uri(args_.source, "mode=ro"));
    if (!attach.run()) return fail(source_name_ + ": cannot open: " + copy.error());
  }
  if (!copy.execute("BEGIN")) return fail(output_name_ + ": cannot write: " + copy.error());
  // The rows are read in the transaction that reads the schema again, so all of them come from
  // one snapshot, and that snapshot must have the schema the copy was planned for.
  std::vector<StoredObject> now;
  if (!read_stored_objects(copy, SOURCE_SCHEMA, now)) {
    return fail(source_name_ + ": cannot read its schema: " + copy.error());
  }
  if (now != source_objects_) {
    return fail(source_name_ + ": its schema changed while it was being copied; run again");
  }
  std::string meta;
  for (const char* pragma : {"user_version", "application_id"}) {
    SqliteStatement value(copy, "PRAGMA " + quote_identifier(SOURCE_SCHEMA) + "." + pragma);
    if (value.step() != SQLITE_ROW) {
      return fail(source_name_ + ": cannot read its " + pragma + ": " + copy.error());
    }
    meta += "PRAGMA main." + std::string(pragma) + " = " + std::to_string(value.integer(0)) + ";";
  }
  if (!copy.execute(meta.c_str())) {
    return fail(output_name_ + ": cannot write its header: " + copy.error());
  }
  for (const StoredObject& object : planned) {
    if (replay_stage(object) == ReplayStage::tables && !replay_object(copy, object, error)) {
      return fail(output_name_ + ": " + error);
    }
  }
  if (sqlite3_create_function_v2(copy.handle(), "vantorell_mask", 2,
                                 SQLITE_UTF8 | SQLITE_DIRECTONLY, &state_, mask_value, nullptr,
                                 nullptr, nullptr) != SQLITE_OK) {
    return fail(output_name_ + ": cannot prepare the copy: " + copy.error());
  }
  for (const StoredObject& object : planned) {
    if (object.type != "table") continue;
    phases_.push_back("copying " + object.name);
    progress_->phase(phases_.back().c_str());
    if (!copy_rows(copy, object, error)) return fail(output_name_ + ": " + error);
  }
  // What remains runs none of the program's functions.
  sqlite3_create_function_v2(copy.handle(), "vantorell_mask", 2, SQLITE_UTF8, nullptr, nullptr,
                             nullptr, nullptr, nullptr);
  state_.finish_counting();
  phases_.push_back("indexing the masked copy");
  progress_->phase(phases_.back().c_str());
  for (const ReplayStage stage : {ReplayStage::indexes, ReplayStage::views_and_triggers}) {
    for (const StoredObject& object : planned) {
      if (replay_stage(object) == stage && !replay_object(copy, object, error)) {
        return fail(output_name_ + ": " + error);
      }
    }
  }
  std::vector<StoredObject> made;
  if (!read_stored_objects(copy, "main", made) || made != planned) {
    return fail(output_name_ + ": the copy's schema is not the one planned");
  }
  if (!copy.execute("COMMIT")) return fail(output_name_ + ": cannot write: " + copy.error());
  if (!copy.execute(("DETACH " + quote_identifier(SOURCE_SCHEMA)).c_str())) {
    return fail(source_name_ + ": cannot close: " + copy.error());
  }
  if (!check_keys(copy, error)) return fail(error);
  copy.close();
  if (!final_copy_.commit(error)) return fail(error);
  return ExitCode::success;
}

// The copy made by VACUUM INTO a private temporary and masked there in place, then written
// anew by a second VACUUM INTO, so that no free page or journal of the kept file holds a raw
// value: the way for a schema that cannot be replayed (virtual tables and the like).
ExitCode MaskDbRun::copy_by_vacuum(SqliteDatabase& source) {
  std::string error;
  if (!raw_copy_.open(args_.output, inputs_, TemporaryKind::named, error)) return fail(error);
  // Until it is masked the copy holds the raw values: readable by this user alone.
  ::fchmod(raw_copy_.fd(), S_IRUSR | S_IWUSR);
  phases_.push_back("copying " + source_name_);
  progress_->phase(phases_.back().c_str());
  // VACUUM INTO reads one consistent snapshot, even of a database in use, and copies no free
  // page. The copy is synced once, when it is put in place.
  source.execute("PRAGMA synchronous = OFF; PRAGMA cache_size = -16384");
  {
    SqliteStatement copy(source, "VACUUM INTO ?1");
    copy.bind(1, sqlite_path(raw_copy_.temporary_path()));
    if (!copy.run())
      return fail(output_name_ + ": cannot copy " + source_name_ + ": " + source.error());
  }
  source.close();

  SqliteDatabase copy;
  if (!copy.open(raw_copy_.temporary_path(), OpenMode::read_write, BUSY_TIMEOUT_MS)) {
    return fail(output_name_ + ": cannot open the copy: " + copy.error());
  }
  // The copy is private to this run and discarded on any failure; its triggers do not fire (an
  // audit trigger would write the raw values into another table) and its foreign keys are not
  // enforced (ON UPDATE CASCADE would mask the children twice).
  sqlite3_db_config(copy.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  // Nor is freed content zeroed on the way: the copy that is kept is written anew by VACUUM INTO
  // at the end, and holds none of it.
  if (!copy.execute(
          "PRAGMA foreign_keys = OFF; PRAGMA journal_mode = MEMORY; PRAGMA secure_delete = OFF; "
          "PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE; "
          "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -16384") ||
      sqlite3_create_function_v2(copy.handle(), "vantorell_mask", 2,
                                 SQLITE_UTF8 | SQLITE_DIRECTONLY, &state_, mask_value, nullptr,
                                 nullptr, nullptr) != SQLITE_OK ||
      !copy.execute("BEGIN")) {
    return fail(output_name_ + ": cannot prepare the copy: " + copy.error());
  }
  if (!mask_tables(copy, error)) return fail(output_name_ + ": " + error);
  // Index samples in the statistics tables hold raw values; this build cannot remake them.
  for (const std::string& statistics : schema_.statistics_with_samples) {
    if (!copy.execute(("DELETE FROM " + quote_identifier(statistics)).c_str())) {
      return fail(output_name_ + ": cannot clear " + statistics + ": " + copy.error());
    }
  }
  for (const ColumnRef& ref : dropped_) {
    const std::string sql = "ALTER TABLE " + quote_identifier(schema_.table(ref).name) +
                            " DROP COLUMN " + quote_identifier(schema_.column(ref).name);
    if (!copy.execute(sql.c_str())) {
      return fail(output_name_ + ": cannot remove " + quoted(schema_, ref) + ": " + copy.error());
    }
  }
  if (!copy.execute("COMMIT")) return fail(output_name_ + ": cannot mask: " + copy.error());
  if (!check_keys(copy, error)) return fail(error);

  // VACUUM INTO writes every page anew: overwritten and deleted values are in no free page and
  // no journal of the file that is kept.
  phases_.push_back("vacuuming the masked copy");
  progress_->phase(phases_.back().c_str());
  if (!final_copy_.open(args_.output, inputs_, TemporaryKind::named, error)) return fail(error);
  {
    SqliteStatement vacuum(copy, "VACUUM INTO ?1");
    vacuum.bind(1, sqlite_path(final_copy_.temporary_path()));
    if (!vacuum.run()) return fail(output_name_ + ": cannot write the copy: " + copy.error());
  }
  copy.close();
  remove_companion_files(raw_copy_.temporary_path());
  raw_copy_ = OutputFile();
  if (!final_copy_.commit(error)) return fail(error);
  return ExitCode::success;
}

ExitCode MaskDbRun::run() {
  const MaskingOptions& options = args_.masking;
  if (options.pan.empty() && options.aadhaar.empty() && options.phone.empty() &&
      options.id.empty() && options.drop.empty()) {
    context_.io.err << "mask-db: name at least one column with --pan, --aadhaar, --phone, --id or "
                       "--drop\nRun with --help for more information.\n";
    return ExitCode::usage_error;
  }
  Salt salt;
  std::string error;
  if (!read_salt(options, context_.io.environment, salt, error)) return fail(error);
  state_.salt = salt.value;
  if (!check_database_file(args_.source, error)) return fail(error);

  SqliteDatabase source;
  if (!source.open(args_.source, OpenMode::read_only, BUSY_TIMEOUT_MS)) {
    return fail(source_name_ + ": cannot open: " + source.error());
  }
  // What the copy is planned from is read from one snapshot.
  if (!source.execute("BEGIN") || !read_stored_objects(source, "main", source_objects_)) {
    return fail(source_name_ + ": cannot read its schema: " + source.error());
  }
  if (!read_schema(source, schema_, error)) {
    return fail(source_name_ + ": cannot read its tables: " + error);
  }
  if (!plan(error)) return fail(error);
  // Only a masked or removed column that takes part in a foreign key can break one.
  for (const ForeignKeyColumn& key : schema_.foreign_keys) {
    for (const PlannedColumn& column : state_.columns) {
      keys_involved_ = keys_involved_ || column.ref == key.child || column.ref == key.parent;
    }
  }
  if (keys_involved_ && !count_violations(source, violations_before_)) {
    return fail(source_name_ + ": cannot check its foreign keys: " + source.error());
  }
  FileLayout layout;
  {
    SqliteStatement page_size(source, "PRAGMA page_size");
    SqliteStatement auto_vacuum(source, "PRAGMA auto_vacuum");
    SqliteStatement encoding(source, "PRAGMA encoding");
    SqliteStatement pages(source, "PRAGMA page_count");
    SqliteStatement free_pages(source, "PRAGMA freelist_count");
    if (page_size.step() != SQLITE_ROW || auto_vacuum.step() != SQLITE_ROW ||
        encoding.step() != SQLITE_ROW || pages.step() != SQLITE_ROW ||
        free_pages.step() != SQLITE_ROW) {
      return fail(source_name_ + ": cannot read its layout: " + source.error());
    }
    layout.page_size = page_size.integer(0);
    layout.auto_vacuum = auto_vacuum.integer(0);
    layout.live_size = (pages.integer(0) - free_pages.integer(0)) * layout.page_size;
    for (const std::string_view known : {"UTF-8", "UTF-16le", "UTF-16be"}) {
      if (encoding.text(0) == known) layout.encoding = known;
    }
  }
  source.execute("COMMIT");

  // The copy is rebuilt from the source's schema unless that cannot be replayed exactly.
  std::vector<StoredObject> planned;
  bool rebuild = !args_.vacuum_copy;
  if (rebuild) {
    std::vector<DroppedColumn> dropped;
    for (const ColumnRef& ref : dropped_) {
      dropped.push_back({schema_.table(ref).name, schema_.column(ref).name});
    }
    std::string why;
    std::size_t refused = 0;
    const SchemaPlan schema_plan =
        plan_copy_schema(source_objects_, dropped, planned, why, refused);
    if (schema_plan == SchemaPlan::drop_failed) {
      // SQLite refuses the removal whatever the copy, so the run stops as the in-place way would.
      return fail(output_name_ + ": cannot remove " + quoted(schema_, dropped_[refused]) + ": " +
                  why);
    }
    rebuild = schema_plan == SchemaPlan::ready;
  }

  struct stat info {};
  if (::stat(args_.source.c_str(), &info) == 0) {
    inputs_.push_back({info.st_dev, info.st_ino});
    layout.size = static_cast<std::int64_t>(info.st_size);
  }
  const bool salted =
      std::any_of(state_.columns.begin(), state_.columns.end(),
                  [](const PlannedColumn& column) { return uses_salt(column.rule); });
  if (salt.is_default && salted) context_.messages.warning(default_salt_warning());
  if (schema_.has_virtual_tables) {
    context_.messages.warning(
        source_name_ +
        " has virtual tables (full-text indexes and the like), which are copied as they are: one "
        "that indexes a masked column still holds its values; drop it from the copy or rebuild it");
  }

  // The distinct values are counted beside SQLite's work; the counts do not depend on the order.
  WorkPool counting_pool(context_.threads > 1 ? 1 : 0);
  state_.counting_pool = &counting_pool;
  progress_ = std::make_unique<Progress>(context_.io.err_fd,
                                         context_.io.err_is_terminal && !context_.quiet);
  state_.progress = progress_.get();
  const ExitCode copied = rebuild ? copy_by_rebuilding(planned, layout) : copy_by_vacuum(source);
  if (copied != ExitCode::success) return copied;
  progress_->stop();

  for (const std::string& warning : broken_keys_) context_.messages.warning(warning);
  for (const PlannedColumn& column : state_.columns) {
    const std::uint64_t values = column.distinct.distinct_values();
    const std::uint64_t pseudonyms = column.distinct.distinct_pseudonyms();
    if (values != pseudonyms) {
      context_.messages.warning(
          "column " + quoted(schema_, column.ref) + ": " + count_text(values) +
          " distinct values have only " + count_text(pseudonyms) +
          " distinct pseudonyms: different values now share a pseudonym and would join as one. "
          "Mask again under another salt");
    }
  }
  context_.messages.summary(summary());
  return ExitCode::success;
}

}  // namespace

CommandRun add_mask_db_command(CLI::App& program) {
  auto args = std::make_shared<MaskDbArguments>();
  CLI::App* command = program.add_subcommand(
      "mask-db",
      "Copy an SQLite database with its PANs, Aadhaar numbers, phone numbers and identifiers "
      "masked");
  command->add_option("SOURCE", args->source, "The database to copy; it is only read")->required();
  command
      ->add_option("-o,--output", args->output,
                   "The masked copy, which appears only when complete (replaced whole when it "
                   "exists)")
      ->type_name("MASKED")
      ->required();
  add_masking_options(*command, args->masking, "TABLE.COLUMN");
  // Not in the help: the way the copy is made for a schema that cannot be rebuilt, on any
  // database, so that the two ways can be compared.
  command->add_flag("--vacuum-copy", args->vacuum_copy)->group("");
  command->footer(
      "Columns are named TABLE.COLUMN. The prefix of --id defaults to the table's name, and every "
      "column whose foreign key refers to an --id column gets the same pseudonyms, so keys still "
      "join. An INTEGER PRIMARY KEY or STRICT integer key, and every column masked under its "
      "prefix, gets numeric pseudonyms: 2^48 plus the twelve hexadecimal digits of the text "
      "pseudonym. NULL stays NULL and an empty text stays empty; numbers are masked as the text "
      "SQLite writes for them, as in a CSV export. --drop removes the column. Triggers do not "
      "fire and foreign keys are not enforced while masking. The copy is written anew from the "
      "source's schema with the masks applied on the way (a schema with virtual tables or the like "
      "is copied whole, masked in place and vacuumed), so no raw value stays in its free pages; "
      "it keeps the source's page size, but for a source of more than 32 MiB in smaller pages, "
      "which is written in 64 KiB pages, SQLite's largest, for speed. "
      "The salt comes from VANTORELL_MASK_SALT or --salt-file, never from the command line.\n\n"
      "Example:\n"
      "  VANTORELL_MASK_SALT=... vantorell-batch mask-db shop.db -o shop-masked.db --pan "
      "customers.pan --aadhaar customers.aadhaar --phone customers.mobile --id customers.id "
      "--drop customers.email\n");
  return [args](RunContext& context) { return MaskDbRun(context, *args).run(); };
}

}  // namespace vantorell_batch
