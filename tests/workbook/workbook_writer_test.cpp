// workbook_writer_test.cpp - tables written as workbooks and read back cell for cell, sheets
// that go on past a sheet's rows, the Indian amount formats, cells a workbook cannot hold.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vantorell_workbook/workbook_writer.hpp>

#include "workbook/workbook_test_support.hpp"

namespace vantorell_test {
namespace {

namespace table = data_etl_engine::table;
using table::ColumnKind;
using testing::HasSubstr;
using vantorell_workbook::WorkbookWriter;
using Rows = std::vector<std::vector<std::string>>;

// Writes tables with WorkbookWriter into a temporary folder made for each test and reads the
// finished book back through read_xlsx. A test creates the writer on path_ and folder_, sends its
// tables through write_table, calls finish, and then takes the file's bytes from written. The
// tests compare cells, sheet names and error messages, so they rely on the reader as well as the
// writer. The amount format test at the end needs no file and stands outside the fixture.
class WorkbookWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "vantorell-book-XXXXXX";
    // mkdtemp fills in the X's of pattern, which is why folder_ is set after it. The assertion
    // ends the setup if no folder could be made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/out.xlsx";
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the workbook has to go first.
    std::remove(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  std::string written() const {
    std::ifstream file(path_, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }
  // Writes one table and finishes.
  static bool write_table(WorkbookWriter& writer, std::string_view title,
                          const std::vector<std::string_view>& names,
                          const std::vector<ColumnKind>& kinds, const Rows& rows) {
    // Stops at the first call that fails and leaves the reason in writer.error(). finish is left
    // to the caller, so one book can take several tables.
    if (!writer.begin_table({names, kinds, title})) return false;
    for (const auto& row : rows) {
      // The views point into row, which outlives the write_row call that uses them.
      const std::vector<std::string_view> cells(row.begin(), row.end());
      if (!writer.write_row(cells)) return false;
    }
    return true;
  }

  std::string folder_;
  std::string path_;
};

TEST_F(WorkbookWriterTest, WhatIsWrittenReadsBackCellForCell) {
  const std::vector<std::string_view> names = {"invoice", "narration", "amount", "date", "share"};
  const std::vector<ColumnKind> kinds = {ColumnKind::text, ColumnKind::text, ColumnKind::amount,
                                         ColumnKind::date, ColumnKind::number};
  // The cells are ones a spreadsheet might change: leading zeros, text that looks like a formula,
  // a line break, a control character, a literal _x0041_ that must not turn into the letter A, and
  // dates on both sides of the end of February 1900.
  const Rows rows = {
      {"000123", "=HYPERLINK(\"http://x\",\"pay\")", "1234.50", "2024-01-15", "0.83"},
      {"+91 98110 22334", "-2+3", "-200000.00", "1900-02-28", "1"},
      {"@SUM(A1)", "Tata Steel, Pune\r\n\"₹\" 𝟙 _x0041_ \x01 tab\there", "123456789012.34",
       "1900-03-01", "-0.5"},
      {"", "", "", "", ""},
      {"INV/24-25/9", "", "0.00", "", ""},
  };
  WorkbookWriter writer(path_, folder_);
  ASSERT_TRUE(write_table(writer, "Invoices", names, kinds, rows)) << writer.error();
  ASSERT_TRUE(writer.finish()) << writer.error();
  EXPECT_EQ("", writer.continuation_note());

  const ReadBack back = read_xlsx(written());
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), back.header);
  Rows expected = rows;
  expected.erase(expected.begin() + 3);  // a row of empty cells is no row
  EXPECT_EQ(expected, back.rows);
}

TEST_F(WorkbookWriterTest, LongTablesGoOnInNumberedSheets) {
  WorkbookWriter writer(path_, folder_, 3);  // a header and two rows to a sheet
  const Rows records = {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}};
  // Five records at two to a sheet need three sheets: 2 + 2 + 1. The second table fits in one, so
  // the note below does not mention it.
  ASSERT_TRUE(write_table(writer, "Records", {"id"}, {}, records));
  ASSERT_TRUE(write_table(writer, "Golden records", {"golden_id"}, {}, {{"G1"}}));
  ASSERT_TRUE(writer.finish()) << writer.error();
  EXPECT_EQ(
      "the table \"Records\" holds more rows than a sheet and goes on in the sheets "
      "\"Records (2)\" and \"Records (3)\"",
      writer.continuation_note());
  const std::string book = written();
  const struct {
    std::string sheet;
    Rows rows;
  } sheets[] = {{"Records", {{"1"}, {"2"}}},
                {"Records (2)", {{"3"}, {"4"}}},
                {"Records (3)", {{"5"}}},
                {"Golden records", {{"G1"}}}};
  for (const auto& sheet : sheets) {
    SCOPED_TRACE(sheet.sheet);
    vantorell_workbook::WorkbookOptions options;
    options.sheet = sheet.sheet;
    const ReadBack back = read_xlsx(book, options);
    ASSERT_TRUE(back.ok) << back.error;
    // read_xlsx takes a sheet's first row as its header, so these rows match only if the
    // continuation sheets repeat the header. Otherwise \"3\" would be missing from \"Records
    // (2)\".
    EXPECT_EQ(sheet.rows, back.rows);
  }
}

TEST_F(WorkbookWriterTest, CellsAWorkbookCannotHoldAreFaults) {
  struct Case {
    ColumnKind kind;
    std::string cell;
    std::string expected;
  };
  // Each cell breaks the rule of its column kind: one character past the longest text, a grouping
  // comma in an amount, a date in another order, 29 February in a year that is not a leap year.
  const Case cases[] = {
      {ColumnKind::text, std::string(32768, 'x'), "a cell of 32768 characters"},
      {ColumnKind::amount, "1,234.00", "\"1,234.00\" is not an amount"},
      {ColumnKind::amount, "inf", "is not an amount"},
      {ColumnKind::date, "15/01/2024", "is not a date (YYYY-MM-DD)"},
      {ColumnKind::date, "2023-02-29", "is not a date"},
      {ColumnKind::number, "n/a", "is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A new writer for each case, so the error checked below comes from this cell and not from an
    // earlier one.
    WorkbookWriter writer(path_, folder_);
    const std::vector<ColumnKind> kinds = {c.kind};
    ASSERT_TRUE(writer.begin_table({std::vector<std::string_view>{"col"}, kinds, "T"}));
    const std::vector<std::string_view> cells = {c.cell};
    EXPECT_FALSE(writer.write_row(cells));
    EXPECT_THAT(writer.error(), HasSubstr("column \"col\": "));
    EXPECT_THAT(writer.error(), HasSubstr(c.expected));
  }
  // The limit itself is accepted: 32767 characters pass, and one more fails in the first case
  // above.
  EXPECT_EQ("", vantorell_workbook::workbook_cell_fault(ColumnKind::text, std::string(32767, 'x')));
}

TEST(IndianAmountFormatTest, LakhsAndCroresForEitherSign) {
  // The bounds sit half a paisa below the round number because the amount is shown with two
  // decimals: 99999.995 would appear as 100000.00 and so needs the lakh grouping. The escaped
  // commas are literal, which gives 123456789 as 12,34,56,789.00.
  const std::string positive =
      "[>=9999999.995]##\\,##\\,##\\,##0.00;[>=99999.995]##\\,##\\,##0.00;##,##0.00";
  const std::string negative =
      "[<=-9999999.995]-##\\,##\\,##\\,##0.00;[<=-99999.995]-##\\,##\\,##0.00;#,##0.00";
  struct Case {
    double value;
    std::string expected;
  };
  // The last value rounds to 1000000000.00, which has ten digits before the point, so it gets the
  // same format as 1e9 although it is smaller.
  const Case cases[] = {
      {0.0, positive},
      {99999.99, positive},
      {123456789.0, positive},
      // Excel leaves out the minus sign in a section whose condition only negative numbers
      // meet, so negative amounts of a lakh or more carry their own; smaller ones take a plain
      // section, which shows the sign itself.
      {-99999.99, "#,##0.00"},
      {-100000.0, negative},
      {-999999999.99, negative},
      // From a hundred crore on, every digit is placed, two to a group above the thousands.
      {1e9, "#\\,##\\,##\\,##\\,##0.00"},
      {-12345678901.0, "##\\,##\\,##\\,##\\,##0.00"},
      {999999999.996, "#\\,##\\,##\\,##\\,##0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.expected, vantorell_workbook::indian_amount_format(c.value));
  }
}

}  // namespace
}  // namespace vantorell_test
