// join_command_test.cpp - vantorell-batch join on small tables: the rows hash_join gives, the
// rules for repeated keys, unmatched rows kept, and its errors.
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <data_etl_engine/table/table_format.hpp>
#include <data_etl_engine/table/table_writer.hpp>
#include <vantorell_reconciler/hash_join.hpp>

#include "data_etl_engine/table/delimited_reference.hpp"
#include "vantorell_batch/batch_test_support.hpp"

namespace vantorell_test {
namespace {

using data_etl_engine::table::CSV_FORMAT;
using testing::HasSubstr;

// Runs the batch program's join on tables written into the test's folder and compares its output,
// messages and exit status with exact text. The fixture adds nothing to BatchTest; it gives these
// tests their own suite name. A run goes from write(), which returns the path of the new file,
// through batch() to a ProgramRun holding out, err and exit_status. One test takes its expected
// rows from hash_join instead of literals, so the command and the library are held to the same
// result.
class BatchJoinTest : public BatchTest {};

// ORD-1 stands in two rows to show that a repeated left key keeps both rows, and ORD-2 has no
// payment. The comma in the first item makes the cell need quotes both on the way in and on the
// way out.
const std::string ORDERS =
    "key,item\nORD-1,\"Laptop, i9\"\nORD-2,Keyboard\nORD-3,Mouse\nORD-1,Dock\n";
// The key column is called ref here and key in ORDERS, so a join without key options has to pair
// the first columns, not equal names. ORD-1 repeats with different amounts and channels, which
// shows which of its rows was taken.
const std::string PAYMENTS =
    "ref\tamount\tchannel\nORD-1\t₹145,000.00\tUPI\nORD-3\t₹450.00\tCard\nORD-1\t₹1.00\tHDFC\n";

TEST_F(BatchJoinTest, RepeatedKeysTakeTheLastRowOrWithFirstTheFirst) {
  const std::string orders = write("orders.csv", ORDERS);
  const std::string payments = write("payments.tsv", PAYMENTS);
  const ProgramRun last = batch({"join", orders, payments});
  ASSERT_EQ(0, last.exit_status) << last.err;
  // The right key column is dropped and the joined rows follow the left table's order. The input
  // lines end in LF, yet CSV output ends them in CRLF.
  EXPECT_EQ(
      "key,item,amount,channel\r\nORD-1,\"Laptop, i9\",₹1.00,HDFC\r\nORD-3,Mouse,₹450.00,Card\r\n"
      "ORD-1,Dock,₹1.00,HDFC\r\n",
      last.out);
  // Left rows ORD-1, ORD-3 and ORD-1 find partners, so 3 of 4 gives 75.0%. The repeat count is of
  // keys: ORD-1 is the one right key that stands more than once.
  EXPECT_EQ(
      "join: 4 left rows, 3 right rows; 3 joined (75.0% of the left rows); 1 right keys repeat: "
      "the last row of each joined (--first takes the first)\n",
      last.err);

  const ProgramRun first =
      batch({"join", orders, payments, "--first", "--left", "--right-key", "ref"});
  ASSERT_EQ(0, first.exit_status) << first.err;
  // With --left, ORD-2 stays and gets one empty cell for each right column other than the key,
  // hence the two trailing commas. The amount ₹145,000.00 holds a comma and is quoted, while
  // ₹450.00 is not.
  EXPECT_EQ(
      "key,item,amount,channel\r\nORD-1,\"Laptop, i9\",\"₹145,000.00\",UPI\r\nORD-2,Keyboard,,\r\n"
      "ORD-3,Mouse,₹450.00,Card\r\nORD-1,Dock,\"₹145,000.00\",UPI\r\n",
      first.out);
  EXPECT_THAT(first.err, HasSubstr("1 left rows without a partner kept, their right cells empty; "
                                   "1 right keys repeat: the first row of each joined, as VLOOKUP "
                                   "does (--first)"));
}

TEST_F(BatchJoinTest, KeysNamedByHeaderOrNumber) {
  const std::string left = write("left.csv", "item,order\nLaptop,O-1\nMouse,O-2\n");
  const std::string right = write("right.csv", "paid,order\nyes,O-2\n");
  const ProgramRun by_name = batch({"join", left, right, "--key", "order", "-q"});
  // Column numbers count from 1, so 2 names order in the left header item,order.
  const ProgramRun by_number =
      batch({"join", left, right, "--left-key", "2", "--right-key", "order", "-q"});
  // The key keeps its place as the left table's second column instead of moving to the front. O-1
  // has no partner and is left out.
  EXPECT_EQ("item,order,paid\r\nMouse,O-2,yes\r\n", by_name.out);
  EXPECT_EQ(by_name.out, by_number.out);
  EXPECT_EQ("", by_name.err);
}

// Random tables joined by the program and by hash_join give the same rows.
TEST_F(BatchJoinTest, SameRowsAsHashJoin) {
  // A fixed seed makes a failing round come back on the next run of the same build; SCOPED_TRACE
  // names the round.
  std::mt19937_64 random(5);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const auto table = [&](std::size_t rows, std::size_t width) {
      // The double braces make one empty row, the header, so t[0] exists before names are pushed
      // into it.
      std::vector<std::vector<std::string>> t = {{}};
      for (std::size_t c = 0; c < width; ++c) t[0].push_back(std::to_string(c) + "c");
      for (std::size_t r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        for (std::size_t c = 0; c < width; ++c) {
          std::string cell = c == 0 ? "K" : "";
          // Keys come from only 30 values, K0 to K29, so tables of up to 59 rows hold both repeats
          // and keys without a partner.
          cell += std::to_string(random() % (c == 0 ? 30 : 1000));
          // About one cell in eight, keys included, gets a comma, quotes and a line break, so the
          // reading and writing of quoted cells is tested as well. K5 with this ending is another
          // key than plain K5.
          if (random() % 8 == 0) cell += ", \"quoted\"\n";
          row.push_back(cell);
        }
        t.push_back(row);
      }
      return t;
    };
    // The row count runs from 0 to 59 and the width from 1 to 3, so a table may be only a header
    // or only a key column.
    const auto left = table(random() % 60, 1 + random() % 3);
    const auto right = table(random() % 60, 1 + random() % 3);
    const std::string left_path =
        write("l.csv", data_etl_engine::table::write_delimited(left, CSV_FORMAT));
    const std::string right_path =
        write("r.csv", data_etl_engine::table::write_delimited(right, CSV_FORMAT));
    const ProgramRun run = batch({"join", left_path, right_path, "-q", "--threads", "3"});
    ASSERT_EQ(0, run.exit_status) << run.err;
    const vantorell_reference::ReferenceTable out =
        vantorell_reference::read_reference(run.out, CSV_FORMAT);
    ASSERT_FALSE(out.fault.has_value());
    // hash_join takes rows without a header, so the first row is skipped; it is present even in a
    // table of 0 rows, which keeps begin() + 1 valid.
    const vantorell_reconciler::JoinResult expected = vantorell_reconciler::hash_join(
        vantorell_reconciler::Table(left.begin() + 1, left.end()),
        vantorell_reconciler::Table(right.begin() + 1, right.end()));
    ASSERT_EQ(expected.rows.size(), out.rows.size());
    for (std::size_t r = 0; r < out.rows.size(); ++r) {
      // hash_join returns the key apart from the other cells. Key, left cells, right cells is also
      // the program's column order here, because the key is the first column of both tables. The
      // right side is dereferenced unchecked, so this loop fits only joins whose rows all have a
      // partner. Rows are compared by index, so three threads must not change their order.
      std::vector<std::string> row = {expected.rows[r].key};
      row.insert(row.end(), expected.rows[r].left.begin(), expected.rows[r].left.end());
      row.insert(row.end(), expected.rows[r].right->begin(), expected.rows[r].right->end());
      EXPECT_EQ(row, out.rows[r]);
    }
  }
}

TEST_F(BatchJoinTest, Errors) {
  const std::string orders = write("orders.csv", ORDERS);
  const std::string payments = write("payments.tsv", PAYMENTS);
  // --key names the column in both tables. Only the payments have ref, so the message names the
  // orders file and lists its header.
  const ProgramRun no_key = batch({"join", orders, payments, "--key", "ref"});
  EXPECT_EQ(1, no_key.exit_status);
  EXPECT_EQ(orders + ": --key \"ref\": no column \"ref\"; the header has \"key\", \"item\"\n",
            no_key.err);
  const ProgramRun bad = batch({"join", orders, write("bad.csv", "a,b\n1\n")});
  EXPECT_EQ(1, bad.exit_status);
  EXPECT_EQ(folder_ + "/bad.csv:2: 1 cell where the header has 2 columns\n", bad.err);
  // Mistakes in the command line end with status 2, and faults in the files with status 1: a
  // missing second table, standard input named for both tables, and --key together with
  // --left-key.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"join", orders},
           {"join", "-", "-"},
           {"join", orders, payments, "--key", "a", "--left-key", "b"}}) {
    EXPECT_EQ(2, batch(args).exit_status);
  }
  // The refusal has to come before the output is opened for writing, or the payments would be
  // lost; the last check reads them back.
  const ProgramRun into_input = batch({"join", orders, payments, "-o", payments});
  EXPECT_EQ(1, into_input.exit_status);
  EXPECT_EQ(PAYMENTS, read(payments));
}

// A row the output cannot hold is named where it came from: a line of text, a row of a sheet.
TEST_F(BatchJoinTest, ARowTheOutputCannotHoldIsNamedByItsLineOrSheetRow) {
  const std::string notes = write("notes.csv", "key,note\nK1,plain\nK2,\"two\nlines\"\n");
  const std::string keys = write("keys.csv", "key,n\nK1,1\nK2,2\n");
  const std::string book = folder_ + "/notes.xlsx";
  // The workbook can hold the line break, so this join succeeds. It must run first, as its output
  // is the left table of the last join.
  ASSERT_EQ(0, batch({"join", notes, keys, "-o", book, "-q"}).exit_status);
  const std::string fault =
      ": column 2: a cell holding a tab or a line break cannot be written to a tab-separated "
      "file; write CSV instead\n";
  const std::string out = folder_ + "/joined.tsv";
  EXPECT_EQ(out + ": the row joined from " + notes + " line 3" + fault,
            batch({"join", notes, keys, "-o", out, "-q"}).err);
  EXPECT_EQ(out + ": the row joined from " + book + " sheet \"Joined\" row 3" + fault,
            batch({"join", book, keys, "-o", out, "-q"}).err);
}

}  // namespace
}  // namespace vantorell_test
