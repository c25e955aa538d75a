// mask_db_command_test.cpp - vantorell-batch mask-db on databases made here: the masks of mask,
// keys that still join, no raw value left in the file, and the bad cases.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>

#include "vantorell_batch/batch_test_support.hpp"
#include "vantorell_batch/database_test_support.hpp"

namespace vantorell_test {
namespace {

using data_etl_engine::cleaner::referential_pseudonym;
using testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

// A shop of three tables joined by foreign keys, with an audit trigger that would copy raw PANs
// into another table and an ON UPDATE CASCADE that would mask the orders a second time.
const std::string SHOP_SQL = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE customers(id INTEGER PRIMARY KEY, code TEXT UNIQUE, name TEXT, pan TEXT,
                       aadhaar TEXT, mobile TEXT, email TEXT);
CREATE TABLE orders(id INTEGER PRIMARY KEY,
                    customer_id INTEGER REFERENCES customers(id) ON UPDATE CASCADE,
                    amount REAL);
CREATE TABLE payments(ref TEXT PRIMARY KEY, order_id INTEGER REFERENCES orders,
                      payer INTEGER REFERENCES customers, paid REAL);
CREATE TABLE audit(what TEXT);
CREATE TRIGGER customers_audit AFTER UPDATE ON customers
  BEGIN INSERT INTO audit VALUES ('pan ' || old.pan || ' became ' || new.pan); END;
INSERT INTO customers VALUES
  (1, 'CL-8921', 'Tata Steel, Pune', 'ABCDE1234F', '1234 5678 9012', '9811223344', 'a@tata.in'),
  (2, 'CL-8922', 'Infosys', 'PQRSX9876K', '12345', '98', 'b@infosys.in'),
  (3, 'CL-8923', 'Wipro', NULL, '', 9999988888, 'c@wipro.in');
INSERT INTO orders VALUES (10, 1, 100.5), (11, 2, 200), (12, 1, 50), (13, NULL, 1);
INSERT INTO payments VALUES ('P-1', 10, 1, 100.5), ('P-2', 11, 2, 200);
)sql";

// Each flag is followed by the TABLE.COLUMN it acts on. The foreign keys orders.customer_id and
// payments.payer are not listed, because they must follow customers.id by themselves.
// customers.code and customers.name are left out too and stay readable, so tests can order the
// copy's rows by code.
const std::vector<std::string> MASK_SHOP = {
    "--pan", "customers.pan", "--aadhaar", "customers.aadhaar", "--phone", "customers.mobile",
    "--id",  "customers.id",  "--drop",    "customers.email"};

// The numeric pseudonym of `value` under prefix-independent digest: 2^48 plus the twelve
// hexadecimal digits of its text pseudonym.
std::string numeric_pseudonym(const std::string& value) {
  // The substr(1) skips the one character that stands before the digits, and base 16 reads the
  // rest. Twelve hexadecimal digits stay below 2^48, so the sum lies from 2^48 up to just under
  // 2^49, is positive and has fifteen decimal digits even when the digest starts with zeros:
  // digits 00000000002a give 281474976710656 + 42 = 281474976710698. The salt must be the one the
  // runs use, or no expected key would match.
  const std::string text = referential_pseudonym("s3cret", value, "");
  return std::to_string((1LL << 48) + std::stoll(text.substr(1), nullptr, 16));
}

// Reads in binary mode, so the string holds the file's exact bytes and can be searched for raw
// values or compared before and after a run. A file that cannot be opened gives an empty string,
// not an error.
std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The tests share one pattern: make a source in folder_, run the command on it, then read the copy
// back with SQL or as bytes. They check the folder's listing too, so the file names used here are
// part of what is expected.
class MaskDbCommandTest : public BatchTest {
 protected:
  // Call it once per test: SHOP_SQL creates its tables without IF NOT EXISTS, so a second run on
  // the same file would fail. Tests add rows or tables with a further run_sql on the returned
  // path.
  std::string shop() {
    std::string path = folder_ + "/shop.db";
    run_sql(path, SHOP_SQL);
    return path;
  }
  // Only runs the command and hands back its status and output. The caller must check exit_status
  // before it reads the copy, since several tests expect the run to fail.
  ProgramRun mask_db(const std::string& source, const std::string& output,
                     const std::vector<std::string>& options) {
    std::vector<std::string> args = {"mask-db", source, "-o", output};
    args.insert(args.end(), options.begin(), options.end());
    return batch(args);
  }
};

TEST_F(MaskDbCommandTest, MasksAsMaskDoesAndKeysStillJoin) {
  const std::string db = shop();
  const std::string masked = folder_ + "/masked.db";
  const ProgramRun run = mask_db(db, masked, MASK_SHOP);
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_EQ("", run.out);
  // The first customer's expected cells come from the record masker itself, given the whole row,
  // so the database path is held to the same result as record masking. The other rows have cells
  // that are incomplete, and their masks are spelled out one by one below.
  const auto first = vantorell_reconciler::mask_record("s3cret", "customers", "1", "ABCDE1234F",
                                                       "1234 5678 9012", "9811223344");
  // An integer key is digested as its decimal text, so the key 1 is looked up as "1".
  const std::string one = numeric_pseudonym("1");
  const std::string two = numeric_pseudonym("2");
  const std::string three = numeric_pseudonym("3");
  // SELECT * also shows that email is gone, as six columns come back, not seven. The cells cover
  // the odd inputs: an Aadhaar of five digits becomes a pseudonym instead of its last four digits,
  // a phone of two digits leaves nothing after the last dash, 9999988888 keeps 8888, NULL stays
  // NULL and an empty text stays empty. Sorting by code gives a fixed order, which the new ids
  // would not.
  EXPECT_EQ(
      (Rows{{one, "CL-8921", "Tata Steel, Pune", first.masked_pan, first.masked_aadhaar,
             first.masked_phone},
            {two, "CL-8922", "Infosys", referential_pseudonym("s3cret", "PQRSX9876K", "PAN_MASK"),
             referential_pseudonym("s3cret", "12345", "AADHAAR"), "+91-XXXXX-"},
            {three, "CL-8923", "Wipro", "NULL", "", "+91-XXXXX-8888"}}),
      query_rows(masked, "SELECT * FROM customers ORDER BY code"));
  // The foreign keys followed the key, once each: the cascade and the trigger did not run.
  EXPECT_EQ((Rows{{"10", one}, {"11", two}, {"12", one}, {"13", "NULL"}}),
            query_rows(masked, "SELECT id, customer_id FROM orders ORDER BY id"));
  // payer names only the table it refers to, which in SQLite means that table's primary key, and
  // it must be followed all the same. order_id keeps 10 and 11, because orders.id was not masked.
  EXPECT_EQ((Rows{{"P-1", "10", one}, {"P-2", "11", two}}),
            query_rows(masked, "SELECT ref, order_id, payer FROM payments ORDER BY ref"));
  // One fired trigger would have left a row here with the old PAN in clear text.
  EXPECT_EQ("0", query_value(masked, "SELECT count(*) FROM audit"));
  EXPECT_EQ("0", query_value(masked, "SELECT count(*) FROM pragma_foreign_key_check"));
  // The pseudonyms must be stored as integers, like the INTEGER PRIMARY KEY they refer to, and not
  // as text that merely looks the same.
  EXPECT_EQ("integer", query_value(masked,
                                   "SELECT DISTINCT typeof(customer_id) FROM orders "
                                   "WHERE customer_id IS NOT NULL"));
  // The whole report is compared, and it goes to the error stream. The 9 rows are 3 customers, 4
  // orders and 2 payments. For orders.customer_id the values 1, 2, 1 and NULL give 3 masked, 2
  // distinct and 1 NULL. Of the two Aadhaar numbers one keeps its last four digits, so only 12345
  // counts as a distinct value with a pseudonym.
  EXPECT_EQ(
      "mask-db: 9 rows masked in 3 tables; \"customers.pan\" 2 masked, 2 distinct values, 2 "
      "distinct pseudonyms, 1 NULL left NULL; \"customers.aadhaar\" 2 masked (1 to their last "
      "four digits), 1 distinct values, 1 distinct pseudonyms, 1 empty left empty; "
      "\"customers.mobile\" 3 masked; \"customers.id\" 3 masked, 3 distinct values, 3 distinct "
      "numeric pseudonyms; \"orders.customer_id\" (following \"customers.id\") 3 masked, 2 "
      "distinct values, 2 distinct numeric pseudonyms, 1 NULL left NULL; \"payments.payer\" "
      "(following \"customers.id\") 2 masked, 2 distinct values, 2 distinct numeric pseudonyms; "
      "removed \"customers.email\"\n",
      run.err);
}

TEST_F(MaskDbCommandTest, GivesThePseudonymsMaskGivesForTheSameCells) {
  // The same cells as a table and as a CSV file, text and integer alike.
  const std::string db = folder_ + "/clients.db";
  // The TEXT column turns the inserted 7 into '7', while phone holds real integers. The PAN
  // appears plain, in lower case and with a leading blank, so that both commands must treat case
  // and blanks alike.
  run_sql(db,
          "CREATE TABLE clients(id TEXT, pan TEXT, phone INTEGER, note BLOB);"
          "INSERT INTO clients VALUES ('CL-1', 'ABCDE1234F', 9811223344, NULL),"
          "('42', 'abcde1234f', 98, NULL), (7, ' ABCDE1234F', NULL, NULL);");
  // The same three rows as CSV, with an empty last field where the table has NULL. The note column
  // has no counterpart, as it is neither masked nor compared.
  const std::string csv = write("clients.csv",
                                "id,pan,phone\nCL-1,ABCDE1234F,9811223344\n42,abcde1234f,98\n"
                                "7, ABCDE1234F,\n");
  const ProgramRun from_db =
      mask_db(db, folder_ + "/masked.db",
              {"--id", "clients.id", "--pan", "clients.pan", "--phone", "clients.phone", "-q"});
  // Without -o the masked CSV comes back on standard output, which is what is compared below.
  const ProgramRun from_csv =
      batch({"mask", csv, "--id", "id", "--pan", "pan", "--phone", "phone", "-q"});
  ASSERT_EQ(0, from_db.exit_status) << from_db.err;
  ASSERT_EQ(0, from_csv.exit_status) << from_csv.err;
  // Rebuilds by hand the CSV that mask prints, whose lines end in CR LF although the input's end
  // in LF. Joining with bare commas is enough because no cell here holds a comma or a quote.
  std::string exported = "id,pan,phone\r\n";
  // The coalesce is needed because query_rows shows NULL as the text "NULL", where the CSV has an
  // empty field.
  for (const auto& row :
       query_rows(folder_ + "/masked.db", "SELECT id, pan, coalesce(phone, '') FROM clients")) {
    exported += row[0] + "," + row[1] + "," + row[2] + "\r\n";
  }
  EXPECT_EQ(from_csv.out, exported);
}

TEST_F(MaskDbCommandTest, NoRawValueIsLeftAnywhereInTheCopysFile) {
  // Many customers with an index on the PAN, some of them deleted.
  const std::string db = shop();
  // Adds customers 100 to 3000, 2901 rows, and then deletes 1001 of them. The index keeps a second
  // copy of each PAN on its own pages, and the deletion frees whole pages that can still hold old
  // cells, so raw values lie in more places than the table's live rows.
  run_sql(db,
          "CREATE INDEX customers_pan ON customers(pan);"
          "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
          " INSERT INTO customers SELECT i, 'CL-' || i, 'Customer ' || i,"
          " printf('RAWPN%04dZ', i), printf('5555%08d', i), printf('77%08d', i),"
          " 'mail' || i || '@example.in' FROM n;"
          "DELETE FROM customers WHERE id BETWEEN 1000 AND 2000;");
  // Makes sure the deletion did leave free pages; without them the test would not cover that case.
  ASSERT_NE("0", query_value(db, "PRAGMA freelist_count"));
  const std::string masked = folder_ + "/masked.db";
  const ProgramRun run = mask_db(db, masked, MASK_SHOP);
  ASSERT_EQ(0, run.exit_status) << run.err;
  const std::string bytes = file_text(masked);
  const std::string source_bytes = file_text(db);
  // The deleted ids are skipped because the source is not sure to hold their bytes any more, and
  // the check that the search finds a value in the source would then fail.
  for (int i = 100; i <= 3000; ++i) {
    if (i >= 1000 && i <= 2000) continue;
    // The longest text is the Aadhaar's twelve digits, which with the closing zero fits the
    // sixteen bytes.
    char pan[16];
    char aadhaar[16];
    std::snprintf(pan, sizeof pan, "RAWPN%04dZ", i);
    std::snprintf(aadhaar, sizeof aadhaar, "5555%08d", i);
    ASSERT_NE(std::string::npos, source_bytes.find(pan));  // the search would find one
    ASSERT_EQ(std::string::npos, bytes.find(pan)) << pan;
    ASSERT_EQ(std::string::npos, bytes.find(aadhaar)) << aadhaar;
    // The @ ends the number, so that mail100@ is not found inside mail1000@.
    ASSERT_EQ(std::string::npos, bytes.find("mail" + std::to_string(i) + "@")) << i;
  }
  // These come from the rows of SHOP_SQL, which were there before the bulk insert, and include the
  // mail address from the dropped column.
  for (const std::string raw : {"ABCDE1234F", "PQRSX9876K", "9811223344", "a@tata.in"}) {
    EXPECT_EQ(std::string::npos, bytes.find(raw)) << raw;
  }
  EXPECT_EQ("0", query_value(masked, "PRAGMA freelist_count"));
  // An exact listing also shows that no temporary or journal file, which could hold raw values,
  // stays beside the copy.
  EXPECT_EQ((std::vector<std::string>{"masked.db", "shop.db"}), listing());
}

TEST_F(MaskDbCommandTest, TheSourceIsOnlyReadAndTheCopyAppearsOnlyWhenComplete) {
  const std::string db = shop();
  const std::string before = file_text(db);
  // The output exists beforehand and is not a database, so the count of customers read from it
  // later proves that it was replaced.
  const std::string masked = write("masked.db", "an earlier copy");
  // The source becomes read-only for everyone, while the folder is opened so that another user can
  // still create the copy in it.
  ASSERT_EQ(0, ::chmod(db.c_str(), 0444));
  ASSERT_EQ(0, ::chmod(folder_.c_str(), 0777));
  // Run as a user who may not write the source.
  RunConditions unprivileged;
  // File modes do not hold back a root user, so the run has to drop its rights for the read-only
  // mode to mean anything.
  unprivileged.unprivileged = true;
  std::vector<std::string> args = {"mask-db", db, "-o", masked};
  args.insert(args.end(), MASK_SHOP.begin(), MASK_SHOP.end());
  const ProgramRun run = run_batch_under(args, TEST_SALT, unprivileged);
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_EQ(before, file_text(db));
  EXPECT_EQ("3", query_value(masked, "SELECT count(*) FROM customers"));

  // A run killed while it works leaves the earlier copy; the next run clears its temporary.
  const std::string big = folder_ + "/big.db";
  // Adds 299901 customers to make the run long enough to be caught in the middle.
  run_sql(big, SHOP_SQL +
                   "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < "
                   "300000) INSERT INTO customers SELECT i, 'BIG-' || i, 'C' || i, 'P' || i, "
                   "'1234' || i, '98' || i, NULL FROM n;");
  const std::string earlier = file_text(masked);
  std::vector<std::string> big_args = {"mask-db", big, "-o", masked};
  big_args.insert(big_args.end(), MASK_SHOP.begin(), MASK_SHOP.end());
  // Matches part of the temporary's name, since the rest of it is not known here. True means that
  // the run has started to write but has not yet put its result in place.
  const auto partial = [this] {
    const auto names = listing();
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
      return name.find(".vantorell-partial-") != std::string::npos;
    });
  };
  // The kill waits for the temporary to show up, with a limit of 20 seconds, so the run dies with
  // an unfinished file in the folder.
  ASSERT_TRUE(kill_when(big_args, TEST_SALT, partial, std::chrono::seconds(20)));
  EXPECT_EQ(earlier, file_text(masked));
  const ProgramRun again = batch(big_args);
  ASSERT_EQ(0, again.exit_status) << again.err;
  // The first run could not clean up after itself, so the exact listing shows that the second one
  // removed both its own temporary and the one left behind.
  EXPECT_EQ((std::vector<std::string>{"big.db", "masked.db", "shop.db"}), listing());
}

TEST_F(MaskDbCommandTest, AKeyIsMaskedThoughARowAlreadyHoldsItsPseudonym) {
  // Masking row 5 in place gives it the key that the second row holds until its own turn (as in
  // a masked copy masked again).
  const std::string five = numeric_pseudonym("5");
  const std::string db = folder_ + "/keys.db";
  // The child rows refer to both parents. Were the rows masked one after another without care, the
  // first would collide with the second on the primary key, or the first child would be masked
  // again along with the second.
  run_sql(db,
          "CREATE TABLE parent(id INTEGER PRIMARY KEY, name TEXT);"
          "CREATE TABLE child(parent_id INTEGER REFERENCES parent);"
          "INSERT INTO parent VALUES (5, 'first'), (" +
              five +
              ", 'second');"
              "INSERT INTO child VALUES (5), (" +
              five + ");");
  const std::string masked = folder_ + "/masked.db";
  const ProgramRun run = mask_db(db, masked, {"--id", "parent.id", "-q"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  // The second key is itself a pseudonym and is masked like any other value, so it ends as the
  // pseudonym of a pseudonym.
  const std::string five_twice = numeric_pseudonym(five);
  EXPECT_EQ((Rows{{five, "first"}, {five_twice, "second"}}),
            query_rows(masked, "SELECT id, name FROM parent ORDER BY name"));
  // In rowid order the children keep their order of insertion: the one that held 5 must be masked
  // exactly once, the other from its own old value.
  EXPECT_EQ((Rows{{five}, {five_twice}}),
            query_rows(masked, "SELECT parent_id FROM child ORDER BY rowid"));
  EXPECT_EQ("0", query_value(masked, "SELECT count(*) FROM pragma_foreign_key_check"));
}

TEST_F(MaskDbCommandTest, AForeignKeyTheOptionsBreakIsAWarning) {
  const std::string db = shop();
  // The orders follow no key: their customer_id is masked under another prefix.
  const ProgramRun run =
      mask_db(db, folder_ + "/masked.db",
              {"--id", "customers.code", "--id", "orders.customer_id=clients", "-q"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  // customers.id was not named and keeps 1, 2 and 3, while orders.customer_id was masked by
  // itself. Orders 10, 11 and 12 therefore lose their customer; order 13 holds NULL, which refers
  // to nothing, so the count is 3. The warning appears in spite of -q, and the run still succeeds.
  EXPECT_EQ(
      "vantorell-batch: warning: in the copy, 3 more rows of \"orders\" refer to a row of "
      "\"customers\" that is not there (3 in all, 0 in the source): mask both sides of that "
      "foreign key with --id and one prefix\n",
      run.err);
}

TEST_F(MaskDbCommandTest, EachBadNameOrDatabaseIsAClearErrorAndWritesNothing) {
  const std::string db = shop();
  // Adds one object for each kind of refusal: a view, a generated column and a STRICT table with
  // an INT column.
  run_sql(db,
          "CREATE VIEW big_orders AS SELECT * FROM orders WHERE amount > 100;"
          "CREATE TABLE ledger(id INTEGER PRIMARY KEY, amount REAL, "
          "  doubled REAL GENERATED ALWAYS AS (amount * 2)) STRICT;"
          "CREATE TABLE cards(number INT, holder TEXT) STRICT;");
  write("notes.db", "not a database");
  // The message is only the beginning of what is expected, because some errors go on with a reason
  // that the table leaves open.
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::string shop_db = folder_ + "/shop.db";
  // Most messages name the source, as the options are checked against its schema. The last two
  // name the output: SQLite refuses to drop a UNIQUE column, and that shows only when the removal
  // is tried on the copy. Names are matched without regard to case, so CUSTOMERS.pan and
  // customers.PAN are one column, reported in the schema's own spelling.
  const std::vector<Case> cases = {
      {{"--pan", "clients.pan"},
       shop_db + ": --pan \"clients.pan\": no table \"clients\"; the database has \"audit\", "
                 "\"big_orders\", \"cards\", \"customers\", \"ledger\", \"orders\", \"payments\""},
      {{"--pan", "customers.PAN_NUMBER"},
       shop_db + ": --pan \"customers.PAN_NUMBER\": table \"customers\" has no column "
                 "\"PAN_NUMBER\"; it has \"id\", \"code\", \"name\", \"pan\", \"aadhaar\", "
                 "\"mobile\", \"email\""},
      {{"--pan", "pan"},
       shop_db + ": --pan \"pan\": name the column as TABLE.COLUMN; the database has "
                 "\"audit\", \"big_orders\", \"cards\", \"customers\", \"ledger\", \"orders\", "
                 "\"payments\""},
      {{"--id", "big_orders.customer_id"},
       shop_db + ": --id \"big_orders.customer_id\": \"big_orders\" is a view; name the table it "
                 "reads"},
      {{"--drop", "ledger.doubled"},
       shop_db + ": --drop \"ledger.doubled\": a generated column, computed from others; mask the "
                 "columns it is computed from"},
      {{"--pan", "CUSTOMERS.pan", "--drop", "customers.PAN"},
       shop_db + ": column \"customers.pan\" is named by both --pan and --drop"},
      {{"--pan", "customers.id"},
       shop_db + ": --pan \"customers.id\": an INTEGER PRIMARY KEY holds only whole numbers, not "
                 "the text of the --pan mask; give it --id instead"},
      {{"--phone", "cards.number"},
       shop_db + ": --phone \"cards.number\": a STRICT INT column, which cannot hold the text of "
                 "its mask"},
      {{"--drop", "customers.code"}, folder_ + "/masked.db: cannot remove \"customers.code\": "},
      // The column refused is the one named, not the first one removed.
      {{"--drop", "customers.email", "--drop", "customers.code"},
       folder_ + "/masked.db: cannot remove \"customers.code\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    const ProgramRun run = mask_db(db, folder_ + "/masked.db", c.options);
    EXPECT_EQ(1, run.exit_status);
    EXPECT_THAT(run.err, testing::StartsWith(c.message));
  }
  const ProgramRun not_sqlite = mask_db(folder_ + "/notes.db", folder_ + "/masked.db", MASK_SHOP);
  EXPECT_EQ(folder_ +
                "/notes.db: not an SQLite database (it does not begin with \"SQLite format "
                "3\")\n",
            not_sqlite.err);
  // The source is given as its own output, which must be refused before anything is written over
  // it.
  const ProgramRun onto_itself = mask_db(db, db, MASK_SHOP);
  EXPECT_EQ(db + ": is also an input; write the output to another file\n", onto_itself.err);
  // No masked.db may be there after all the failed runs, not even an empty one.
  EXPECT_EQ((std::vector<std::string>{"notes.db", "shop.db"}), listing());

  // With no column named, or no output, the command line itself is incomplete, which gives status
  // 2 where a bad name or database gives 1.
  const ProgramRun nothing = batch({"mask-db", db, "-o", folder_ + "/masked.db"});
  EXPECT_EQ(2, nothing.exit_status);
  const ProgramRun no_output = batch({"mask-db", db, "--pan", "customers.pan"});
  EXPECT_EQ(2, no_output.exit_status);
}

// Everything of a database file that a copy could get wrong: its schema row by row, its header's
// settings, and every cell of every table with its rowid.
Rows file_picture(const std::string& path) {
  // Root pages are left out on purpose, since they differ between two ways of copying. The order
  // by rowid makes the sequence of the schema's entries count as well.
  Rows picture = query_rows(path,
                            "SELECT type, name, tbl_name, coalesce(sql, 'NULL') FROM "
                            "sqlite_schema ORDER BY rowid");
  for (const std::string pragma :
       {"page_size", "encoding", "auto_vacuum", "user_version", "application_id", "journal_mode",
        "freelist_count", "integrity_check", "foreign_key_check"}) {
    picture.push_back({pragma});
    for (auto& row : query_rows(path, "PRAGMA " + pragma)) picture.push_back(row);
  }
  // The wr column is 1 for a WITHOUT ROWID table. SQLite's own tables, such as sqlite_sequence and
  // sqlite_stat1, are listed too, so the AUTOINCREMENT counters and the ANALYZE figures are
  // compared as well.
  for (const auto& table : query_rows(path,
                                      "SELECT name, wr FROM pragma_table_list WHERE schema = "
                                      "'main' AND type = 'table' AND name <> 'sqlite_schema' "
                                      "ORDER BY name")) {
    picture.push_back({"rows of", table[0]});
    // A WITHOUT ROWID table has no rowid to select, so its rows are put in order by their first
    // two columns instead. Such a table in a test needs those two to tell its rows apart, as the
    // key of tags does.
    const std::string rowid = table[1] == "1" ? "" : "rowid, ";
    for (auto& row : query_rows(path, "SELECT " + rowid + "* FROM \"" + table[0] + "\" ORDER BY " +
                                          (rowid.empty() ? "1, 2" : "rowid"))) {
      picture.push_back(row);
    }
  }
  return picture;
}

TEST_F(MaskDbCommandTest, TheRebuiltCopyIsTheCopyVacuumMakes) {
  // Made anew from the schema or copied whole and masked in place, the copy is the same file but
  // for where its pages lie.
  struct Case {
    std::string name;
    std::string sql;
    std::vector<std::string> options;
    // Where the two ways lay out pages apart; an auto-vacuum file keeps every table's and
    // index's first page at its front either way.
    bool layouts_differ = true;
  };
  // The first case gathers schema features that a rebuild has to replay: expression, partial and
  // descending indexes, triggers, a view, gaps in the rowids, an AUTOINCREMENT counter, a WITHOUT
  // ROWID table, a stored generated column and statistics. The second varies the settings of the
  // file itself: encoding, page size, auto-vacuum and journal mode.
  const std::vector<Case> cases = {
      {"shop",
       SHOP_SQL + R"sql(
CREATE INDEX customers_pan ON customers(pan);
CREATE INDEX customers_lower_name ON customers(lower(name)) WHERE name IS NOT NULL;
CREATE UNIQUE INDEX orders_amount ON orders(amount DESC, id);
CREATE VIEW big_orders AS SELECT * FROM orders WHERE amount > 100;
CREATE TRIGGER orders_audit BEFORE DELETE ON orders BEGIN INSERT INTO audit VALUES (old.id); END;
CREATE TABLE notes(body TEXT, customer INTEGER REFERENCES customers(id));
INSERT INTO notes VALUES ('first', 1), ('second', 2), ('third', 1), ('fourth', 3);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
  INSERT INTO notes SELECT printf('note %d of many', i), i % 3 + 1 FROM n;
DELETE FROM notes WHERE body = 'second';
CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, what TEXT, pan TEXT);
INSERT INTO events(what, pan) VALUES ('a', 'ABCDE1234F'), ('b', NULL), ('c', 'ZZZZZ9999Z');
DELETE FROM events WHERE what = 'c';
CREATE TABLE tags(customer TEXT, tag TEXT, PRIMARY KEY(customer, tag)) WITHOUT ROWID;
INSERT INTO tags VALUES ('CL-8921', 'steel'), ('CL-8922', 'software'), ('CL-8921', 'pune');
CREATE TABLE ledger(id INTEGER PRIMARY KEY, amount REAL, doubled REAL GENERATED ALWAYS AS
                    (amount * 2) STORED, pan TEXT, note ANY) STRICT;
INSERT INTO ledger(id, amount, pan, note) VALUES (1, 10.5, 'ABCDE1234F', x'00ff'), (2, 3, '', 7);
ANALYZE;
PRAGMA user_version = 42;
PRAGMA application_id = 1234;
)sql",
       {"--pan", "customers.pan", "--aadhaar", "customers.aadhaar", "--phone", "customers.mobile",
        "--id", "customers.id", "--drop", "customers.email", "--pan", "events.pan", "--id",
        "tags.customer", "--pan", "ledger.pan", "--drop", "ledger.note"}},
      {"utf16",
       R"sql(
PRAGMA encoding = 'UTF-16le';
PRAGMA page_size = 1024;
PRAGMA auto_vacuum = FULL;
PRAGMA journal_mode = WAL;
CREATE TABLE people(name TEXT, pan TEXT UNIQUE, phone TEXT);
INSERT INTO people VALUES ('Ananya Rao', 'ABCDE1234F', '9811223344'),
                          ('अनन्या', 'PQRSX9876K', NULL), ('Kiran', NULL, '98');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
  INSERT INTO people SELECT 'person ' || i, printf('PAN%05dX', i), '99' || i FROM n;
CREATE INDEX people_name ON people(name);
)sql",
       {"--pan", "people.pan", "--phone", "people.phone"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = folder_ + "/" + c.name + ".db";
    run_sql(db, c.sql);
    const std::string rebuilt = folder_ + "/" + c.name + "-rebuilt.db";
    const std::string vacuumed = folder_ + "/" + c.name + "-vacuumed.db";
    const ProgramRun fast = mask_db(db, rebuilt, c.options);
    // The same options with --vacuum-copy added force the whole-file way, whose result serves as
    // the reference.
    std::vector<std::string> whole = c.options;
    whole.push_back("--vacuum-copy");
    const ProgramRun slow = mask_db(db, vacuumed, whole);
    ASSERT_EQ(0, fast.exit_status) << fast.err;
    ASSERT_EQ(0, slow.exit_status) << slow.err;
    // Even the reports must agree, down to the counts of masked and distinct values.
    EXPECT_EQ(slow.err, fast.err);
    const Rows picture = file_picture(rebuilt);
    EXPECT_EQ(file_picture(vacuumed), picture);
    // The single cell "ok" is the answer of integrity_check. Equality alone would also hold for
    // two copies damaged alike.
    EXPECT_THAT(picture, testing::Contains(Rows::value_type{"ok"}));
    // The two ways did differ: the rebuilt copy's indexes were made after its rows.
    const std::string last_index =
        "SELECT max(rootpage) FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL";
    // Only indexes with a statement of their own are looked at, since those made for UNIQUE or
    // PRIMARY KEY come into being with their table. Without this check the test could pass with
    // both runs taking the same way.
    if (c.layouts_differ) {
      EXPECT_GT(std::stoi(query_value(rebuilt, last_index)),
                std::stoi(query_value(vacuumed, last_index)));
    }
  }
}

TEST_F(MaskDbCommandTest, ALargeSourceIsCopiedInLargePages) {
  // More than 32 MiB in use: the copy is written in 64 KiB pages, and is otherwise the copy the
  // whole-file way makes. Free pages do not count: the same file with its blobs deleted keeps its
  // page size.
  const std::string people = R"sql(
CREATE TABLE people(id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, pan TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
  INSERT INTO people SELECT i, printf('CL-%05d', i), printf('ABCDE%04dF', i) FROM n;
CREATE TABLE files(body BLOB);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 33)
  INSERT INTO files SELECT zeroblob(1048576) FROM n;
)sql";
  // page_size is what the rebuilt copy must have, not what the source has.
  struct Case {
    std::string name;
    std::string sql;
    std::string page_size;
  };
  // 33 blobs of 1048576 bytes make 33 MiB, just over the limit. Deleting them leaves the file as
  // large as before but its pages free, so the second case falls below it.
  const std::vector<Case> cases = {
      {"large", people, "65536"},
      {"mostly-free", people + "DELETE FROM files;", "4096"},
  };
  const std::vector<std::string> options = {"--id", "people.code", "--pan", "people.pan", "-q"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = folder_ + "/" + c.name + ".db";
    run_sql(db, c.sql);
    // Both sources start at 4096, so a copy with 65536 owes it to the command.
    ASSERT_EQ("4096", query_value(db, "PRAGMA page_size"));
    const std::string rebuilt = folder_ + "/" + c.name + "-rebuilt.db";
    const std::string vacuumed = folder_ + "/" + c.name + "-vacuumed.db";
    ASSERT_EQ(0, mask_db(db, rebuilt, options).exit_status);
    std::vector<std::string> whole = options;
    whole.push_back("--vacuum-copy");
    ASSERT_EQ(0, mask_db(db, vacuumed, whole).exit_status);
    EXPECT_EQ(c.page_size, query_value(rebuilt, "PRAGMA page_size"));
    EXPECT_EQ("ok", query_value(rebuilt, "PRAGMA integrity_check"));
    // The blobs are compared by length and by a sum that counts those not entirely zero, which
    // avoids carrying 33 MiB through text. file_picture would not do here, as it includes the page
    // size.
    for (const std::string sql : {"SELECT * FROM people ORDER BY id",
                                  "SELECT rowid, length(body), sum(body <> zeroblob(1048576)) "
                                  "FROM files GROUP BY rowid",
                                  "SELECT type, name, tbl_name, sql FROM sqlite_schema"}) {
      EXPECT_EQ(query_rows(vacuumed, sql), query_rows(rebuilt, sql)) << sql;
    }
    // These copies can be tens of megabytes each, so they go before the next case makes its own.
    std::remove(rebuilt.c_str());
    std::remove(vacuumed.c_str());
  }
}

TEST_F(MaskDbCommandTest, ASchemaThatCannotBeReplayedIsCopiedWhole) {
  // A virtual table, whose module made tables of its own, and a table whose stored statement was
  // made to carry a second one: SQLite itself only ever reads the first.
  const std::string db = folder_ + "/odd.db";
  // With writable_schema on, the stored text can be changed directly. Replaying all of it would
  // run the DROP TABLE as well and lose keep, which is why keep holds a row to look for
  // afterwards.
  run_sql(db,
          "CREATE TABLE people(name TEXT, pan TEXT); CREATE TABLE keep(a);"
          "INSERT INTO people VALUES ('Ananya', 'ABCDE1234F'); INSERT INTO keep VALUES (1);"
          "PRAGMA writable_schema = ON;"
          "UPDATE sqlite_schema SET sql = 'CREATE TABLE people(name TEXT, pan TEXT); DROP TABLE "
          "keep' WHERE name = 'people';");
  const std::string fts = folder_ + "/fts.db";
  run_sql(fts,
          "CREATE TABLE people(name TEXT, pan TEXT);"
          "INSERT INTO people VALUES ('Ananya', 'ABCDE1234F');"
          "CREATE VIRTUAL TABLE names USING fts5(name); INSERT INTO names VALUES ('Ananya Rao');");
  const std::string pan = referential_pseudonym("s3cret", "ABCDE1234F", "PAN_MASK");
  // Both runs write to the same masked.db, the full-text one last, so the check after the loop
  // reads that copy. The odd database is then masked again into a file of its own.
  for (const std::string& source : {db, fts}) {
    SCOPED_TRACE(source);
    const std::string masked = folder_ + "/masked.db";
    const ProgramRun run = mask_db(source, masked, {"--pan", "people.pan", "-q"});
    ASSERT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ((Rows{{"Ananya", pan}}), query_rows(masked, "SELECT * FROM people"));
  }
  // The match goes through the full-text index, so it shows that the module's own tables came
  // across and still work. The lower-case word finds Rao because the tokenizer ignores case.
  EXPECT_EQ("1", query_value(folder_ + "/masked.db",
                             "SELECT count(*) FROM names WHERE names MATCH 'rao'"));
  const std::string masked_odd = folder_ + "/odd-masked.db";
  ASSERT_EQ(0, mask_db(db, masked_odd, {"--pan", "people.pan", "-q"}).exit_status);
  EXPECT_EQ("1", query_value(masked_odd, "SELECT a FROM keep"));
}

TEST_F(MaskDbCommandTest, TheDefaultSaltIsWarnedAbout) {
  const std::string db = shop();
  const ProgramRun run =
      batch({"mask-db", db, "-o", folder_ + "/masked.db", "--pan", "customers.pan", "-q"}, {});
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_THAT(run.err, HasSubstr("warning: masking under the built-in default salt"));
  // The id was not masked, so the row can still be found by 1, and its PAN must be the pseudonym
  // under the built-in salt: the warning tells what was really used.
  EXPECT_EQ(
      referential_pseudonym(vantorell_reconciler::DEFAULT_MASK_SALT, "ABCDE1234F", "PAN_MASK"),
      query_value(folder_ + "/masked.db", "SELECT pan FROM customers WHERE id = 1"));
  // A copy whose masks owe nothing to the salt is not warned about.
  const ProgramRun unsalted =
      batch({"mask-db", db, "-o", folder_ + "/phones.db", "--phone", "customers.mobile", "-q"}, {});
  ASSERT_EQ(0, unsalted.exit_status) << unsalted.err;
  // A phone mask is fixed text plus at most the last four digits, with no digest in it, so the
  // choice of salt changes nothing there.
  EXPECT_THAT(unsalted.err, testing::Not(HasSubstr("default salt")));
}

}  // namespace
}  // namespace vantorell_test
