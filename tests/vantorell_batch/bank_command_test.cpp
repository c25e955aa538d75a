// bank_command_test.cpp - vantorell-batch bank on exports in the shapes Indian banks give: the
// header among title lines, rows that are no transactions, amounts in one or two columns,
// newest-first statements, statement lines, and bad rows that say where they are.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vantorell_batch/batch_test_support.hpp"

namespace vantorell_test {
namespace {

using testing::HasSubstr;

// Tests that compare a whole ledger put this before their rows. Ledger lines end in \r\n even
// where the input's lines end in \n, so the expected rows must spell that out. The last column
// stays empty on the first entry, which has no earlier entry to be checked against.
constexpr std::string_view LEDGER_HEADER =
    "date,narration,reference,debit,credit,balance,vendor,ledger_head,balance_check\r\n";

// HDFC's export: title lines, an opening and a closing balance row without a date, dd/mm/yy.
const std::string HDFC =
    "HDFC BANK Ltd.,,,,,,\n"
    "Statement of account,,,,,,\n"
    "Date,Narration,Chq./Ref.No.,Value Dt,Withdrawal Amt.,Deposit Amt.,Closing Balance\n"
    ",Opening Balance,,,,,\"78,450.00\"\n"
    "01/10/24,UPI-SWIGGY-ORDER991,0000437276589036,01/10/24,450.00,,\"78,000.00\"\n"
    "05/10/24,NEFT CR-ACME LTD SALARY OCT,N278241234567,05/10/24,,\"1,20,000.00\",\"1,98,000.00\"\n"
    "10/10/24,RTGS/GST_TAX_PAYMENT,UTR99,10/10/24,\"45,000.00\",,\"1,53,000.00\"\n"
    "12/10/24,POS AMAZON PAY INDIA,,12/10/24,\"2,999.00\",,\"1,50,000.00\"\n"
    ",Closing Balance,,,,,\"1,50,000.00\"\n";

// The empty class gives these tests a suite name of their own; batch, write, read, exists and
// folder_ come from BatchTest.
class BatchBankTest : public BatchTest {};

// The balances are chosen to show both outcomes. 78,000 + 1,20,000 = 1,98,000 and 1,98,000 -
// 45,000 = 1,53,000 agree, but 1,53,000 - 2,999 = 1,50,001 is not the 1,50,000 given. A break is
// reported without failing the run, so the exit status is still 0. The opening balance row is
// skipped for want of a date and is not used as a starting point: the first entry's check is empty
// although 78,450 - 450 would agree.
TEST_F(BatchBankTest, HdfcExportBecomesALedgerWithEveryBalanceChecked) {
  const ProgramRun run = batch({"bank", write("hdfc.csv", HDFC)});
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_EQ(std::string(LEDGER_HEADER) +
                "2024-10-01,UPI-SWIGGY-ORDER991,0000437276589036,450.00,0.00,78000.00,"
                "Swiggy/Food Delivery,Staff Welfare & Refreshment,\r\n"
                "2024-10-05,NEFT CR-ACME LTD SALARY OCT,N278241234567,0.00,120000.00,198000.00,"
                "Employee Payroll,Salaries & Wages Expense,ok\r\n"
                "2024-10-10,RTGS/GST_TAX_PAYMENT,UTR99,45000.00,0.00,153000.00,"
                "GST Portal Govt of India,Statutory GST / Tax Outflow,ok\r\n"
                "2024-10-12,POS AMAZON PAY INDIA,,2999.00,0.00,150000.00,Amazon Marketplace,"
                "Office Supplies & Hardware,\"break: expected ₹1,50,001.00, the statement has "
                "₹1,50,000.00\"\r\n",
            run.out);
  EXPECT_THAT(run.err, HasSubstr("bank: 4 entries from "));
  // The two are the opening and closing balance rows; the title lines above the header are not
  // counted among them.
  EXPECT_THAT(run.err, HasSubstr("2 rows without a date (balances, totals, notes) skipped"));
  // The debits are 450 + 45,000 + 2,999 = 48,449.
  EXPECT_THAT(run.err, HasSubstr("bank: debits ₹48,449.00, credits ₹1,20,000.00\n"));
  EXPECT_THAT(run.err, HasSubstr("bank:   Salaries & Wages Expense: 1 entries, debits ₹0.00, "
                                 "credits ₹1,20,000.00\n"));
  EXPECT_THAT(run.err, HasSubstr("bank: balances (oldest first): 2 agree, 1 breaks (line 8)\n"));
  EXPECT_THAT(run.err, HasSubstr("warning: "));
}

// Amounts of every length, as the statement writes them and as the ledger writes them back.
TEST_F(BatchBankTest, AmountsOfEveryLengthAreWrittenPlain) {
  // Amounts with commas are quoted, or the CSV would split them into several cells. Both the
  // Indian grouping and groups of three are covered. The last amount shows that no digit may be
  // lost: a double near 987654321012345.67 moves in steps of 0.125 and would hold .625 instead of
  // .67.
  const std::vector<std::pair<std::string, std::string>> amounts = {
      {"0.05", "0.05"},
      {"-9.9", "-9.90"},
      {"100", "100.00"},
      {"\"99,99,999.99\"", "9999999.99"},
      {"\"9,99,99,999.99\"", "99999999.99"},
      {"\"10,00,00,000.00\"", "100000000.00"},
      {"\"-12,34,56,78,901.23\"", "-12345678901.23"},
      {"\"987,654,321,012,345.67\"", "987654321012345.67"},
  };
  std::string text = "Date,Narration,Withdrawal Amt.,Deposit Amt.,Closing Balance\n";
  // The amount stands as both debit and balance, so one row tests the writing of both columns. The
  // balances therefore do not follow from one another, which is why the check column is left out
  // of the comparison below.
  for (const auto& [written, plain] : amounts)
    text += "01/10/24,RENT," + written + ",," + written + "\n";
  const ProgramRun run = batch({"--threads", "1", "bank", write("amounts.csv", text), "-q"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  // Starts after the header line; each pass then takes one row up to its \n, leaving the \r in the
  // row, and steps over the \n.
  std::size_t at = run.out.find('\n') + 1;
  for (const auto& [written, plain] : amounts) {
    SCOPED_TRACE(written);
    const std::string row = run.out.substr(at, run.out.find('\n', at) - at);
    at += row.size() + 1;
    EXPECT_TRUE(row.starts_with("2024-10-01,RENT,," + plain + ",0.00," + plain + ",")) << row;
  }
}

// The value date comes first among the columns and differs in the upper row (03/11 against 02/11),
// so the expected 2026-11-02 proves which column was taken. The ledger keeps the file's order, and
// with the newest entry on top the check falls on the older row below it: 1,30,550 less the credit
// of 1,20,000 gives 10,550.
TEST_F(BatchBankTest, IciciNewestFirstTakesTheTransactionDate) {
  const std::string icici =
      "S No.,Value Date,Transaction Date,Cheque Number,Transaction Remarks,"
      "Withdrawal Amount (INR ),Deposit Amount (INR ),Balance (INR )\n"
      "2,03/11/2026,02/11/2026,-,NEFT-ACME LTD SALARY NOV,0.00,\"1,20,000.00\",\"1,30,550.00\"\n"
      "1,01/11/2026,01/11/2026,-,UPI/123/Swiggy/Food,450.00,0.00,\"10,550.00\"\n";
  const ProgramRun run = batch({"bank", write("icici.csv", icici), "-q"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_EQ(std::string(LEDGER_HEADER) +
                "2026-11-02,NEFT-ACME LTD SALARY NOV,-,0.00,120000.00,130550.00,"
                "Employee Payroll,Salaries & Wages Expense,\r\n"
                "2026-11-01,UPI/123/Swiggy/Food,-,450.00,0.00,10550.00,Swiggy/Food Delivery,"
                "Staff Welfare & Refreshment,ok\r\n",
            run.out);
  // With -q a run that succeeds leaves standard error empty.
  EXPECT_EQ("", run.err);
}

// The Dr or Cr cell decides which ledger column the single amount goes to, and the mark on a
// balance decides its sign: 75,500 Cr less 80,000 is -4,500, which the statement writes as
// 4,500.00 Dr. The rows also mix two ways of writing a date with a month name.
TEST_F(BatchBankTest, OneAmountColumnWithDrCrAndBalancesMarkedCr) {
  const std::string kotak =
      "Sl. No.,Transaction Date,Description,Chq / Ref No.,Amount,Dr / Cr,Balance\n"
      "1,15 Jan 2024,RENT JAN,,\"25,000.00\",DR,\"75,000.00 Cr\"\n"
      "2,16-Jan-24,REFUND FLIPKART,,500.00,CR,\"75,500.00 Cr\"\n"
      "3,17-Jan-24,ATM,,\"80,000.00\",DR,\"4,500.00 Dr\"\n";
  const ProgramRun run = batch({"bank", write("kotak.csv", kotak), "-q"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_THAT(run.out, HasSubstr("2024-01-15,RENT JAN,,25000.00,0.00,75000.00,Office Landlord,"
                                 "Rent Expense,\r\n"));
  EXPECT_THAT(run.out, HasSubstr("2024-01-16,REFUND FLIPKART,,0.00,500.00,75500.00,"
                                 "Amazon Marketplace,Office Supplies & Hardware,ok\r\n"));
  EXPECT_THAT(run.out, HasSubstr(",80000.00,0.00,-4500.00,General Vendor,"
                                 "General Administrative Expense,ok\r\n"));
}

// The lines differ in date separator, line ending and the presence of REF, and the commas in
// CR:1,20,000.00 need no quotes because this is not CSV.
TEST_F(BatchBankTest, StatementLinesAreReadByTheStatementReader) {
  const std::string lines =
      "Statement for October\n"
      "01/10/2026 UPI/PAYTM/ZOMATO_FOOD DR:450.00 BAL:78000.00\n"
      "\n"
      "05-10-2026 NEFT/SALARY_OCT REF:N27 CR:1,20,000.00 BAL:198000.00\r\n";
  const std::string path = write("statement.txt", lines);
  // Run once with the format left to be recognised and once with it named; both must give the same
  // ledger. The first list spells out its type because nested braces alone would give the loop no
  // element type to deduce.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"bank", path}, {"bank", "--format", "lines", path}}) {
    const ProgramRun run = batch(args);
    ASSERT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ(std::string(LEDGER_HEADER) +
                  "2026-10-01,UPI/PAYTM/ZOMATO_FOOD,,450.00,0.00,78000.00,Swiggy/Food Delivery,"
                  "Staff Welfare & Refreshment,\r\n"
                  "2026-10-05,NEFT/SALARY_OCT,N27,0.00,120000.00,198000.00,Employee Payroll,"
                  "Salaries & Wages Expense,ok\r\n",
              run.out);
    // Two lines hold no entry, the title and the blank one, but the count is 1: a blank line is
    // not counted.
    EXPECT_THAT(run.err, HasSubstr("2 entries from " + path +
                                   " (statement lines); 1 lines that are not statement lines"));
  }
  // A line with the shape of an entry but an impossible date is an error, not one more line to
  // pass over.
  const ProgramRun impossible =
      batch({"bank", write("feb.txt", "30/02/2026 RENT DR:1.00 BAL:2.00\n")});
  EXPECT_EQ(1, impossible.exit_status);
  EXPECT_THAT(impossible.err, HasSubstr("feb.txt:1: \"30/02/2026\" is not a date"));
}

TEST_F(BatchBankTest, BadRowsSayFileLineAndColumnAndWriteNothing) {
  const std::string header = "Date,Narration,Withdrawal Amt.,Deposit Amt.,Closing Balance\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {header + "01/10/24,RENT,abc,,100.00\n",
       "bad.csv:2: column \"Withdrawal Amt.\": \"abc\" is not an amount"},
      {header + "01/10/24,RENT,\"1,2,3\",,100.00\n",
       "bad.csv:2: column \"Withdrawal Amt.\": \"1,2,3\" is not an amount: its commas group"},
      {header + "32/10/24,RENT,1.00,,100.00\n",
       "bad.csv:2: column \"Date\": \"32/10/24\" is not a date"},
      {header + "01/10/24,RENT\n", "bad.csv:2: this dated row has 2 cells and no debit"},
      {"Txn Date,Description,Debit,Balance\n01/10/24,RENT,1.00,2.00\n",
       "bad.csv:1: no column for the credit (deposit): the header names none of \"Deposit Amt.\""},
      {"When,What,Out,In\n01/10/24,RENT,1.00,\n",
       "bad.csv: no header in the first 30 lines: no line names a date column"},
      {"Date,Narration,Amount\n01/10/24,RENT,1.00\n",
       "bad.csv:2: column \"Amount\": \"1.00\" has no Dr or Cr to say whether it is a debit"},
      {"Date,Narration,Balance\n01/10/24,RENT,1.00\n", "bad.csv:1: no amount columns"},
      {"Date,Narration,Amount,Type\n01/10/24,RENT,1.00,Out\n",
       "bad.csv:2: column \"Type\": \"Out\" is neither Dr nor Cr"},
  };
  // The cases share this path, so a file left behind by one of them would also fail those after
  // it.
  const std::string output = folder_ + "/ledger.csv";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ProgramRun run = batch({"bank", write("bad.csv", c.text), "-o", output});
    EXPECT_EQ(1, run.exit_status);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_FALSE(exists(output));
  }
}

// An entry the output cannot hold is named where it came from: a line of text, a row of a sheet.
TEST_F(BatchBankTest, AnEntryTheOutputCannotHoldIsNamedByItsLineOrSheetRow) {
  const std::string statement =
      write("two_lines.csv",
            "Date,Narration,Withdrawal Amt.,Deposit Amt.,Closing Balance\n"
            "01/10/24,\"RENT\nOCTOBER\",1.00,,99.00\n");
  // The workbook is made by the command itself and then read back as a statement, so this step
  // must succeed first. Unlike the tab-separated file it can hold the line break. Row 1 of its
  // sheet is the header, which puts the entry in row 2.
  const std::string book = folder_ + "/ledger.xlsx";
  ASSERT_EQ(0, batch({"bank", statement, "-o", book, "-q"}).exit_status);
  const std::string fault =
      ": column 2: a cell holding a tab or a line break cannot be written to a tab-separated "
      "file; write CSV instead\n";
  const std::string out = folder_ + "/ledger.tsv";
  EXPECT_EQ(out + ": the entry from " + statement + " line 2" + fault,
            batch({"bank", statement, "-o", out, "-q"}).err);
  EXPECT_EQ(out + ": the entry from " + book + " sheet \"Ledger\" row 2" + fault,
            batch({"bank", book, "-o", out, "-q"}).err);
}

// The header uses names the command does not know, so the columns are given by name or, for the
// balance, by a number counted from 1: 5 is Left.
TEST_F(BatchBankTest, ColumnsNamedOtherwiseAndTheSameLedgerForAnyThreads) {
  std::string text = "When,What,Out,In,Left\n";
  long long balance = 1000000;
  // The days run from 1 to 28 over and over, but the first row is dated the 1st and the last (i =
  // 39999) the 16th, so the file counts as oldest first and its running balance agrees. A new row
  // count must keep the last date after the first.
  for (int i = 0; i < 40000; ++i) {
    const int amount = (i * 37) % 5000 + 1;
    balance += i % 3 == 0 ? amount : -amount;
    text += std::to_string(i % 28 + 1) + "/02/2024,UPI/" + (i % 2 ? "SWIGGY" : "RENT") + "," +
            (i % 3 == 0 ? "" : std::to_string(amount)) + "," +
            (i % 3 == 0 ? std::to_string(amount) : "") + "," + std::to_string(balance) + "\n";
  }
  const std::string path = write("plain.csv", text);
  const std::vector<std::string> columns = {"--column", "date=When", "--column", "narration=What",
                                            "--column", "debit=Out", "--column", "credit=In",
                                            "--column", "balance=5"};
  std::vector<std::string> one = {"--threads", "1", "bank", path};
  one.insert(one.end(), columns.begin(), columns.end());
  std::vector<std::string> many = {"--threads", "8", "bank", path};
  many.insert(many.end(), columns.begin(), columns.end());
  const ProgramRun first = batch(one);
  const ProgramRun second = batch(many);
  ASSERT_EQ(0, first.exit_status) << first.err;
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.err, second.err);
  // The first of the 40000 entries has nothing before it to be checked against.
  EXPECT_THAT(first.err, HasSubstr("39999 agree, 0 breaks"));
}

// A file larger than the chunks it is read in: of two bad rows in different chunks, the first in
// the file is the one named, whatever the number of threads.
TEST_F(BatchBankTest, TheFirstBadRowOfALargeFileIsNamedForAnyThreads) {
  std::string text = "Date,Narration,Withdrawal Amt.,Deposit Amt.,Closing Balance\n";
  for (int i = 0; i < 70000; ++i) {
    const std::string amount = i == 20000 ? "1.2.3" : i == 60000 ? "abc" : "10.00";
    text += "01/02/2024,UPI/SWIGGY ORDER " + std::to_string(i) + "," + amount + ",,100.00\n";
  }
  const std::string path = write("large.csv", text);
  const std::string output = folder_ + "/ledger.csv";
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    const ProgramRun run = batch({"--threads", threads, "bank", path, "-q"});
    EXPECT_EQ(1, run.exit_status);
    EXPECT_THAT(run.err, HasSubstr("large.csv:20002: column \"Withdrawal Amt.\": \"1.2.3\""));
    EXPECT_THAT(run.err, testing::Not(HasSubstr("abc")));
    // The rows before the bad one are neither on standard output nor in a file.
    EXPECT_EQ("", run.out);
    EXPECT_EQ(1, batch({"--threads", threads, "bank", path, "-o", output, "-q"}).exit_status);
    EXPECT_FALSE(exists(output));
  }
}

// The order of a statement is told by its first and last dates. A file whose first rows all share
// a date, with balances that follow in file order, but whose last row is older than its first, is
// newest first: every balance is checked that way, however the first chunks looked. Quoted
// narrations among plain ones come out quoted, in their places.
TEST_F(BatchBankTest, TheOrderOfALargeStatementIsTheOneItsDatesSay) {
  std::string text = "Date,Narration,Withdrawal Amt.,Deposit Amt.,Closing Balance\n";
  long long balance = 10000000;
  constexpr int ROWS = 40000;
  for (int i = 0; i < ROWS; ++i) {
    // The balance is counted in hundredths: it starts at 1,00,000.00 and drops by the 1.00
    // withdrawn before the row is written, so the first row shows 99,999.00 and the row with i = 7
    // shows 99,992.00.
    balance -= 100;
    const std::string narration = i % 1000 == 7 ? "\"RENT, \"\"OCT\"\"\"" : "UPI/SWIGGY";
    text += std::string(i + 1 == ROWS ? "01" : "15") + "/02/2024," + narration + ",1.00,," +
            std::to_string(balance / 100) + ".00\n";
  }
  const std::string path = write("odd_order.csv", text);
  const std::string output = folder_ + "/ledger.csv";
  std::string ledger;
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    const ProgramRun run = batch({"--threads", threads, "bank", path});
    ASSERT_EQ(0, run.exit_status) << run.err;
    // Read in file order these balances would agree; read newest first, each is off by 2. The
    // second row should hold the first row's balance before its debit, 99,999 + 1 = 1,00,000, but
    // holds 99,998.
    EXPECT_THAT(run.err, HasSubstr("balances (newest first): 0 agree, 39999 breaks"));
    EXPECT_THAT(run.out, HasSubstr("\r\n2024-02-15,\"RENT, \"\"OCT\"\"\",,1.00,0.00,99992.00,"));
    EXPECT_THAT(run.out, HasSubstr(",\"break: expected ₹1,00,000.00, the statement has "
                                   "₹99,998.00\"\r\n"));
    // The run with one thread sets the ledger that the run with eight, and the files written with
    // -o, must match byte for byte.
    if (ledger.empty()) ledger = run.out;
    EXPECT_EQ(ledger, run.out);
    ASSERT_EQ(0, batch({"--threads", threads, "bank", path, "-o", output, "-q"}).exit_status);
    EXPECT_EQ(ledger, read(output));
  }
}

}  // namespace
}  // namespace vantorell_test
