// ledger_table_test.cpp - the bank report's ledger table: borders, padding and long values.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ledger_table.hpp"

namespace vantorell_reconciler {
namespace {

using data_etl_engine::ingest::LedgerEntry;

const std::string TOP =
    "┌────────────┬─────────────────────────────┬────────────────────────────────┬──────────────┐";
const std::string HEADING =
    "│ Date       │ Clean Vendor / Entity       │ Chart of Accounts Ledger Head  │ Amount (₹)   │";
const std::string SEPARATOR =
    "├────────────┼─────────────────────────────┼────────────────────────────────┼──────────────┤";
const std::string BOTTOM =
    "└────────────┴─────────────────────────────┴────────────────────────────────┴──────────────┘";

TEST(LedgerTableTest, NoEntriesLeaveTheFrame) {
  EXPECT_EQ((std::vector<std::string>{TOP, HEADING, SEPARATOR, BOTTOM}), ledger_table({}));
}

TEST(LedgerTableTest, FieldsArePaddedInCodePointsAndLongValuesKeptWhole) {
  struct Case {
    LedgerEntry entry;
    std::string row;
  };
  const Case cases[] = {
      // The credit row looks like a debit row.
      {{"05/10/2026", "n", "Employee Payroll", "Salaries & Wages Expense", 120000.0, true},
       "│ 05/10/2026 │ Employee Payroll            │ Salaries & Wages Expense       │    120000.00 "
       "│"},
      // A head of exactly thirty characters fills its field.
      {{"10/10/2026", "n", "General Vendor", "General Administrative Expense", 0.0, false},
       "│ 10/10/2026 │ General Vendor              │ General Administrative Expense │         0.00 "
       "│"},
      // Ten characters in thirty bytes still fill ten places; a long vendor and a long amount
      // are printed whole and push the row to the right.
      {{"०१/१०/२०२६", "n", "A Vendor Name Longer Than Its Field", "Rent Expense", 1234567890123.45,
        false},
       "│ ०१/१०/२०२६ │ A Vendor Name Longer Than Its Field │ Rent Expense                   │ "
       "1234567890123.45 │"},
      {{"2026-10-01 extra", "n", "Amazon Marketplace", "Office Supplies & Hardware",
        std::numeric_limits<double>::infinity(), false},
       "│ 2026-10-01 extra │ Amazon Marketplace          │ Office Supplies & Hardware     │ "
       "         inf │"},
      {{"", "n", "", "", 0.125, false},
       "│            │                             │                                │         0.12 "
       "│"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const std::vector<std::string> lines = ledger_table({&c.entry, 1});
    EXPECT_EQ((std::vector<std::string>{TOP, HEADING, SEPARATOR, c.row, BOTTOM}), lines);
  }
}

TEST(LedgerTableTest, RowsFollowEntryOrderWithoutSeparators) {
  const std::vector<LedgerEntry> entries = {
      {"01/10/2026", "n", "A", "B", 1.0, false},
      {"02/10/2026", "n", "C", "D", 2.0, true},
  };
  const std::vector<std::string> lines = ledger_table(entries);
  ASSERT_EQ(6U, lines.size());
  EXPECT_EQ(0U, lines[3].find("│ 01/10/2026 │ A "));
  EXPECT_EQ(0U, lines[4].find("│ 02/10/2026 │ C "));
  EXPECT_EQ(BOTTOM, lines[5]);
}

}  // namespace
}  // namespace vantorell_reconciler
