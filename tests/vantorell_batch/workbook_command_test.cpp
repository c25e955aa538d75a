// workbook_command_test.cpp - vantorell-batch on Excel workbooks: sheets written by openpyxl and
// xlwt read by the program, its workbooks opened by openpyxl, and workbooks refused whole.
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>

#include "vantorell_batch/batch_test_support.hpp"

namespace vantorell_test {
namespace {

using data_etl_engine::cleaner::referential_pseudonym;
using testing::HasSubstr;

// Tests the commands on Excel workbooks from end to end, with openpyxl and xlwt as an independent
// second side. A Python script either makes the input workbook, or opens the one that the program
// wrote and prints its cells with their types; that printout is compared as one text. Scripts and
// program meet only through files in the test's folder, so a script's exit status is checked
// before anything relies on its result. Where a run should fail, the tests look at the message and
// at what is left in the folder.
constexpr const char* PYTHON = "/usr/bin/python3";

// Runs a Python script with Debian's interpreter (where python3-openpyxl and python3-xlwt are)
// in `folder`; its standard output.
ProgramRun python(const std::string& folder, const std::string& script) {
  // The folder is put between single quotes in the Python source, so its path must hold neither a
  // quote nor a backslash. The script follows on a new line and must start at the left margin; an
  // uncaught Python exception shows as a non-zero exit status.
  return run_program_at(PYTHON, {"-c", "import os; os.chdir('" + folder + "')\n" + script});
}

class WorkbookCommandTest : public BatchTest {
 protected:
  // One import line checks both libraries. Skipping in SetUp keeps the test's body from running,
  // so a machine without them reports skipped tests instead of failures.
  void SetUp() override {
    BatchTest::SetUp();
    if (python(folder_, "import openpyxl, xlwt").exit_status != 0) {
      GTEST_SKIP() << "python3-openpyxl and python3-xlwt are not installed";
    }
  }
};

TEST_F(WorkbookCommandTest, ReadsAWorkbookOpenpyxlWrote) {
  // The wanted sheet is the second one, and its header is in row 2 under a merged title, so both
  // the choice of sheet and the search for the header are tested. D3 is the balance of the first
  // data row, the only one given a number format.
  const ProgramRun made = python(folder_, R"(
import datetime, openpyxl
book = openpyxl.Workbook()
notes = book.active
notes.title = 'Notes'
notes.append(['not this sheet'])
sheet = book.create_sheet('Clients')
sheet.append(['Client register, April 2024'])
sheet.merge_cells('A1:E1')
sheet.append(['id', 'pan', 'opened', 'balance', 'active'])
sheet.append(['000123', 'ABCDE1234F', datetime.date(2024, 1, 15), 1234.5, True])
sheet.append([8922, None, datetime.datetime(2024, 3, 1, 10, 30), -200000, False])
sheet['D3'].number_format = '#,##0.00'
book.save('clients.xlsx')
)");
  ASSERT_EQ(0, made.exit_status) << made.err;
  const ProgramRun run =
      batch({"mask", folder_ + "/clients.xlsx", "--sheet", "Clients", "--pan", "pan", "-q"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  // Cells come out as the sheet shows them: the text 000123 keeps its zeros, 1234.5 under a
  // two-decimal format becomes 1234.50, and -200000 without a format stays bare. A date has a time
  // only if the cell held one, an empty PAN stays empty instead of getting a pseudonym, and
  // booleans are written in capitals.
  EXPECT_EQ("id,pan,opened,balance,active\r\n000123," +
                referential_pseudonym("s3cret", "ABCDE1234F", "PAN_MASK") +
                ",2024-01-15,1234.50,TRUE\r\n8922,,2024-03-01 10:30:00,-200000,FALSE\r\n",
            run.out);

  // An unknown sheet stops the run, and the message lists the sheets there are, in the workbook's
  // order.
  const ProgramRun missing =
      batch({"mask", folder_ + "/clients.xlsx", "--sheet", "B2B", "--pan", "pan"});
  EXPECT_EQ(1, missing.exit_status);
  EXPECT_EQ(folder_ +
                "/clients.xlsx: no sheet \"B2B\"; the workbook's sheets are \"Notes\", "
                "\"Clients\"\n",
            missing.err);
}

TEST_F(WorkbookCommandTest, WritesAWorkbookOpenpyxlReadsAsTyped) {
  // The values begin with =, +, - and @, which a spreadsheet could take for the start of a
  // formula, and 000123 would lose its zeros as a number. The last one, _x0041_, has the form that
  // the workbook format uses to escape a character, so written unescaped it would be read back as
  // the letter A.
  const std::string clients = write("clients.csv",
                                    "id,pan,narration\r\n000123,ABCDE1234F,\"=cmd|' /C "
                                    "calc'!A0\"\r\n+91,,-2+3\r\n@x,,_x0041_\r\n");
  const ProgramRun run = batch({"mask", clients, "--pan", "pan", "-o", folder_ + "/masked.xlsx"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  // Prints the frozen pane and the bold flags of the header row first, then each cell with its
  // type, and last whether the three columns are at least 8 wide. A pane frozen at A2 keeps row 1
  // in view.
  const ProgramRun opened = python(folder_, R"(
import openpyxl
book = openpyxl.load_workbook('masked.xlsx')
for sheet in book:
    print(sheet.title, sheet.freeze_panes, [c.font.b for c in sheet[1]])
    for row in sheet.iter_rows():
        print([(c.value, c.data_type) for c in row])
    print(all(sheet.column_dimensions[k].width >= 8 for k in 'ABC'))
)");
  ASSERT_EQ(0, opened.exit_status) << opened.err;
  const std::string pan = referential_pseudonym("s3cret", "ABCDE1234F", "PAN_MASK");
  // Every cell is a string ('s'), the formula-looking ones too: none is a formula ('f'). The
  // letters "_x0041_" are stored with their underscore escaped ("_x005F_"), which Excel reads
  // back as the letters and openpyxl shows as stored.
  EXPECT_EQ(
      "Masked A2 [True, True, True]\n"
      "[('id', 's'), ('pan', 's'), ('narration', 's')]\n"
      "[('000123', 's'), ('" +
          pan +
          "', 's'), (\"=cmd|' /C calc'!A0\", 's')]\n"
          "[('+91', 's'), (None, 'n'), ('-2+3', 's')]\n"
          "[('@x', 's'), (None, 'n'), ('_x005F_x0041_', 's')]\n"
          "True\n",
      opened.out);
}

TEST_F(WorkbookCommandTest, JoinAndDedupWriteTheirSheets) {
  // V1 and V3 differ only in case and a full stop, so they should form one golden record, while V2
  // stays without one.
  const std::string vendors =
      write("vendors.csv", "id,name\r\nV1,Tata Steel Ltd\r\nV2,Infosys\r\nV3,TATA STEEL LTD.\r\n");
  // The output holds two sheets, Records and Golden records, which is why the join below has to
  // name the one it reads.
  const ProgramRun dedup =
      batch({"dedup", vendors, "--id", "id", "--name", "name", "-o", folder_ + "/golden.xlsx"});
  ASSERT_EQ(0, dedup.exit_status) << dedup.err;
  // The workbook the join reads on its right, its output a workbook too.
  const ProgramRun join = batch({"join", vendors, folder_ + "/golden.xlsx", "--sheet", "Records",
                                 "-o", folder_ + "/joined.xlsx", "-q"});
  ASSERT_EQ(0, join.exit_status) << join.err;
  const ProgramRun opened = python(folder_, R"(
import openpyxl
for name in ['golden.xlsx', 'joined.xlsx']:
    for sheet in openpyxl.load_workbook(name):
        print(name, sheet.title)
        for row in sheet.iter_rows():
            print([c.value for c in row], ''.join(c.data_type for c in row))
)");
  ASSERT_EQ(0, opened.exit_status) << opened.err;
  // The letters after each row are the cell types. The similarity is a number in golden.xlsx but
  // text in joined.xlsx, while the empty cells show as None with type n in both. V1 is the
  // canonical record of its group and so has no similarity; V3 has one, and V2 has no golden
  // fields at all. The join writes the shared id once and the name from both sides.
  EXPECT_EQ(
      "golden.xlsx Records\n"
      "['id', 'name', 'golden_id', 'canonical_id', 'similarity'] sssss\n"
      "['V1', 'Tata Steel Ltd', 'GOLDEN_CUST_0001', 'V1', None] ssssn\n"
      "['V2', 'Infosys', None, None, None] ssnnn\n"
      "['V3', 'TATA STEEL LTD.', 'GOLDEN_CUST_0001', 'V1', 0.9230769] ssssn\n"
      "golden.xlsx Golden records\n"
      "['golden_id', 'canonical_id', 'canonical_name', 'records', 'aliases', 'confidence'] "
      "ssssss\n"
      "['GOLDEN_CUST_0001', 'V1', 'Tata Steel Ltd', 2, 'V3', 0.9230769] sssnsn\n"
      "joined.xlsx Joined\n"
      "['id', 'name', 'name', 'golden_id', 'canonical_id', 'similarity'] ssssss\n"
      "['V1', 'Tata Steel Ltd', 'Tata Steel Ltd', 'GOLDEN_CUST_0001', 'V1', None] sssssn\n"
      "['V2', 'Infosys', 'Infosys', None, None, None] sssnnn\n"
      "['V3', 'TATA STEEL LTD.', 'TATA STEEL LTD.', 'GOLDEN_CUST_0001', 'V1', '0.9230769'] "
      "ssssss\n",
      opened.out);
}

// The portal's GSTR-2B workbook: a "Read me" sheet with the period, and a B2B sheet whose header
// takes two rows and which has a row per tax rate of an invoice.
constexpr const char* PORTAL_GSTR2B = R"(
import openpyxl
book = openpyxl.Workbook()
readme = book.active
readme.title = 'Read me'
readme.append(['Goods and Services Tax - GSTR-2B'])
readme.append(['Financial Year', '2024-25'])
readme.append(['Tax Period', 'January'])
readme.append(['GSTIN', '27AAACV1234F1Z5'])
b2b = book.create_sheet('B2B')
b2b.append(['Taxable inward supplies received from registered persons'])
b2b.merge_cells('A1:Q1')
b2b.append(['GSTIN of supplier', 'Trade/Legal name', 'Invoice Details', None, None, None,
            'Place of supply', 'Supply Attract Reverse Charge', 'Rate (%)', 'Taxable Value (₹)',
            'Tax Amount', None, None, None, 'GSTR-1/IFF/GSTR-5 Period', 'ITC Availability',
            'Reason'])
b2b.merge_cells('C2:F2')
b2b.merge_cells('K2:N2')
b2b.append([None, None, 'Invoice number', 'Invoice type', 'Invoice Date', 'Invoice Value(₹)',
            None, None, None, None, 'Integrated Tax(₹)', 'Central Tax(₹)', 'State/UT Tax(₹)',
            'Cess(₹)'])
for rate, taxable, tax in [(18, 100000, 9000), (5, 10000, 250)]:
    b2b.append(['27AAACT2727Q1ZW', 'Tata Steel', 'TS/24-25/001', 'Regular', '02-01-2025', 129500,
                'Maharashtra', 'No', rate, taxable, 0, tax, tax, 0, "Jan'25", 'Yes', None])
b2b.append(['27AAACT2727Q1ZW', 'Tata Steel', 'TS-24-25-0003', 'Regular', '19-01-2025', 5900,
            'Maharashtra', 'No', 18, 5000, 0, 450, 450, 0, "Jan'25", 'Yes', None])
book.create_sheet('B2BA')
book.save('gstr2b.xlsx')
register = openpyxl.Workbook()
sheet = register.active
sheet.title = 'Purchases'
sheet.append(['Purchase register, January 2025'])
sheet.append(['Supplier Invoice No.', 'Invoice Date', 'GSTIN/UIN', 'Taxable Value', 'IGST', 'CGST',
              'SGST'])
sheet.append(['TS/24-25/001', '02/01/2025', '27AAACT2727Q1ZW', 110000, 0, 9250, 9250])
sheet.append(['TS/24-25/3', '19/01/2025', '27AAACT2727Q1ZW', 5000, 0, 450, 450])
sheet.append(['WIP-55', '20/01/2025', '27AAACT2727Q1ZW', -2000000, -360000, 0, 0])
register.save('register.xlsx')
)";

TEST_F(WorkbookCommandTest, ItcReadsThePortalsWorkbookAndWritesItsSheets) {
  // One script makes both workbooks, the portal's and the purchase register. The register has a
  // title row too, so its invoices start in row 3.
  const ProgramRun made = python(folder_, PORTAL_GSTR2B);
  ASSERT_EQ(0, made.exit_status) << made.err;
  const ProgramRun run = batch({"itc", "--register", folder_ + "/register.xlsx", "--gstr2b",
                                folder_ + "/gstr2b.xlsx", "-o", folder_ + "/itc.xlsx"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  // The two rows of TS/24-25/001 are one invoice of ₹18,500.00 of tax; the period is January's.
  EXPECT_THAT(run.err, HasSubstr("return periods 012025: 2 invoices"));
  // The tax adds up over the two rates: 2 x 9000 at 18% and 2 x 250 at 5% give 18,500. The
  // register has the same invoice as one row, with 9250 in each of two tax columns.
  EXPECT_THAT(run.err, HasSubstr("100% Eligible ITC: ₹18,500.00"));
  // Rows 1 to 4 are the header and the three register rows, cut to nine columns so that the text
  // ends with the status and the tax found. E4 is the IGST of the last row, -360000.
  const ProgramRun opened = python(folder_, R"(
import openpyxl
book = openpyxl.load_workbook('itc.xlsx')
print(book.sheetnames)
invoices = book['Invoices']
for row in invoices.iter_rows(min_row=1, max_row=4):
    print([c.value for c in row][:9], ''.join(c.data_type for c in row)[:9])
print(invoices['E4'].number_format)
print([c.value for c in book['Probable matches'][2]])
print([c.value for c in book['In GSTR-2B not in books'][2]][:5])
print([[c.value for c in row] for row in book['Summary'].iter_rows(min_row=6, max_row=7)])
)");
  ASSERT_EQ(0, opened.exit_status) << opened.err;
  // The register's dates, typed as text with the day first, become real dates (type d): 02/01/2025
  // is 2 January. TS/24-25/3 counts as missing although TS-24-25-0003 is offered as its probable
  // match, with 900 of tax on both sides and a difference of 0; the leading 4 agrees with its row
  // in the register. With WIP-55 that makes 2 missing. In the number format, -360000 falls under
  // the second condition and shows as -3,60,000.00.
  EXPECT_EQ(
      "['Summary', 'Invoices', 'Probable matches', 'In GSTR-2B not in books', "
      "'Defaulting suppliers']\n"
      "['Supplier Invoice No.', 'Invoice Date', 'GSTIN/UIN', 'Taxable Value', 'IGST', 'CGST', "
      "'SGST', 'status', 'gstr2b_tax'] sssssssss\n"
      "['TS/24-25/001', datetime.datetime(2025, 1, 2, 0, 0), '27AAACT2727Q1ZW', 110000, 0, 9250, "
      "9250, 'matched', 18500] sdsnnnnsn\n"
      "['TS/24-25/3', datetime.datetime(2025, 1, 19, 0, 0), '27AAACT2727Q1ZW', 5000, 0, 450, 450, "
      "'missing', None] sdsnnnnsn\n"
      "['WIP-55', datetime.datetime(2025, 1, 20, 0, 0), '27AAACT2727Q1ZW', -2000000, -360000, 0, "
      "0, 'missing', None] sdsnnnnsn\n"
      // A negative amount of lakhs keeps its sign and its Indian grouping.
      "[<=-9999999.995]-##\\,##\\,##\\,##0.00;[<=-99999.995]-##\\,##\\,##0.00;#,##0.00\n"
      "[4, 'TS/24-25/3', '27AAACT2727Q1ZW', 900, 'TS-24-25-0003', '012025', 900, 0]\n"
      "['27AAACT2727Q1ZW', 'Tata Steel', 'TS-24-25-0003', '2025-01-19', '012025']\n"
      "[['Missing in GSTR-2B', 2, None], ['Eligible ITC', None, 18500]]\n",
      opened.out);
}

// The README's "Your own files" shows this workbook's Summary.
TEST_F(WorkbookCommandTest, TheExampleFilesGiveTheReadmesSummary) {
  // The example files are found relative to the folder of golden files, so moving either folder
  // breaks this path.
  const std::string data = std::string(VANTORELL_GOLDEN_DIR) + "/../../examples/data/";
  const ProgramRun run =
      batch({"itc", "--register", data + "purchase_register.csv", "--gstr2b",
             data + "gstr2b_032024.json", "-o", folder_ + "/itc_march.xlsx", "-q"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  // Rows 2 to 13 are the twelve lines of the summary below its header. An empty cell prints as
  // nothing between the separating spaces, so an item without a count has two spaces before its
  // amount, and one without an amount ends in a space.
  const ProgramRun opened = python(folder_, R"(
import openpyxl
for item, count, amount in openpyxl.load_workbook('itc_march.xlsx')['Summary'].iter_rows(
        min_row=2, max_row=13, values_only=True):
    print(item, count if count is not None else '', amount if amount is not None else '')
)");
  ASSERT_EQ(0, opened.exit_status) << opened.err;
  // The figures hang together: 4 matched, 1 mismatched and 3 missing make the 8 invoices
  // processed, and the claimable 52200 is the eligible 54000 less the 1800 not available in
  // GSTR-2B. A change to the example files has to keep this text and the README in step.
  EXPECT_EQ(
      "Register lines 9 \nInvoices processed 8 \nFully matched 4 \nMismatched 1 \n"
      "Missing in GSTR-2B 3 \nEligible ITC  54000\nBlocked ITC  15360\n"
      "ITC not available in GSTR-2B (matched invoices) 1 1800\nClaimable ITC  52200\n"
      "In GSTR-2B, not in books (credit unclaimed) 1 9900\nProbable matches 1 \n"
      "Defaulting suppliers 4 \n",
      opened.out);
}

TEST_F(WorkbookCommandTest, BankReadsAnXlsStatementAndWritesTheLedgerSheets) {
  // xlwt counts rows from 0, so the title is in the first row, the second is empty and the header
  // is in the third. A missing debit or credit is left unwritten, to give the reader truly empty
  // cells.
  const ProgramRun made = python(folder_, R"(
import datetime, xlwt
book = xlwt.Workbook()
sheet = book.add_sheet('Statement')
dates = xlwt.easyxf(num_format_str='DD/MM/YYYY')
sheet.write(0, 0, 'HDFC BANK Ltd. Statement of account')
for c, name in enumerate(['Date', 'Narration', 'Withdrawal Amt.', 'Deposit Amt.',
                          'Closing Balance']):
    sheet.write(2, c, name)
for r, (day, narration, debit, credit, balance) in enumerate([
        (1, 'UPI-SWIGGY-ORDER 123', 450.5, None, 9549.5),
        (2, 'NEFT-SALARY ACME', None, 50000, 59549.5)]):
    sheet.write(3 + r, 0, datetime.date(2024, 4, day), dates)
    sheet.write(3 + r, 1, narration)
    if debit: sheet.write(3 + r, 2, debit)
    if credit: sheet.write(3 + r, 3, credit)
    sheet.write(3 + r, 4, balance)
book.save('statement.xls')
)");
  ASSERT_EQ(0, made.exit_status) << made.err;
  const ProgramRun run =
      batch({"bank", folder_ + "/statement.xls", "-o", folder_ + "/ledger.xlsx", "-q"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  const ProgramRun opened = python(folder_, R"(
import openpyxl
book = openpyxl.load_workbook('ledger.xlsx')
for sheet in book:
    print(sheet.title)
    for row in sheet.iter_rows(min_row=2):
        print([c.value for c in row], ''.join(c.data_type for c in row))
)");
  ASSERT_EQ(0, opened.exit_status) << opened.err;
  // An empty debit or credit becomes 0 in the ledger. The last column is the balance check: the
  // first row has no earlier balance to compare with and stays empty, while the second is ok
  // because 9549.5 + 50000 = 59549.5. The second sheet gives the number of entries, the debits and
  // the credits for each ledger head.
  EXPECT_EQ(
      "Ledger\n"
      "[datetime.datetime(2024, 4, 1, 0, 0), 'UPI-SWIGGY-ORDER 123', None, 450.5, 0, 9549.5, "
      "'Swiggy/Food Delivery', 'Staff Welfare & Refreshment', None] dsnnnnssn\n"
      "[datetime.datetime(2024, 4, 2, 0, 0), 'NEFT-SALARY ACME', None, 0, 50000, 59549.5, "
      "'Employee Payroll', 'Salaries & Wages Expense', 'ok'] dsnnnnsss\n"
      "By ledger head\n"
      "['Salaries & Wages Expense', 1, 0, 50000] snnn\n"
      "['Staff Welfare & Refreshment', 1, 450.5, 0] snnn\n",
      opened.out);
}

TEST_F(WorkbookCommandTest, ReadsAnExcel97WorkbookXlwtWrote) {
  // The old binary format is read here by mask instead of bank, again with a title and an empty
  // row above the header.
  const ProgramRun made = python(folder_, R"(
import datetime, xlwt
book = xlwt.Workbook()
sheet = book.add_sheet('Statement')
dates = xlwt.easyxf(num_format_str='DD/MM/YYYY')
sheet.write(0, 0, 'HDFC BANK Ltd. Statement of account')
for c, name in enumerate(['Date', 'Narration', 'Withdrawal Amt.', 'Closing Balance']):
    sheet.write(2, c, name)
sheet.write(3, 0, datetime.date(2024, 4, 1), dates)
sheet.write(3, 1, 'UPI-SWIGGY-ORDER 123')
sheet.write(3, 2, 450.5)
sheet.write(3, 3, 10000)
book.save('statement.xls')
)");
  ASSERT_EQ(0, made.exit_status) << made.err;
  const ProgramRun run =
      batch({"mask", folder_ + "/statement.xls", "--drop", "Closing Balance", "-q"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  // Neither the title nor the dropped column reaches the output. The date is stored as a number
  // and known as a date by its cell format; it is written with the year first, whatever order that
  // format shows. The amount has no format and keeps its single decimal.
  EXPECT_EQ("Date,Narration,Withdrawal Amt.\r\n2024-04-01,UPI-SWIGGY-ORDER 123,450.5\r\n", run.out);
}

TEST_F(WorkbookCommandTest, AKilledWriteLeavesTheEarlierWorkbookAndNothingThatStays) {
  // Plain text is enough for the earlier output, as the test only asks whether its bytes survive.
  const std::string output = write("masked.xlsx", "the earlier output");
  std::string input = "id,pan\n";
  for (int r = 0; r < 2000; ++r) input += "CL-" + std::to_string(r) + ",ABCDE1234F\n";
  // The input goes in through standard input, which the argument - selects. The result is asserted
  // because the checks below mean nothing unless the run was really killed.
  ASSERT_TRUE(run_and_kill({"mask", "-", "--id", "id=clients", "-o", output}, input, TEST_SALT));
  EXPECT_EQ("the earlier output", read(output));
  // The next output to the same file removes what the killed run left beside it.
  const ProgramRun again =
      batch({"mask", write("clients.csv", "id\nCL-1\n"), "--id", "id", "-o", output, "-q"});
  ASSERT_EQ(0, again.exit_status) << again.err;
  // The listing must hold just the input and the finished workbook; a temporary left by the killed
  // run would show up here as a third name.
  EXPECT_EQ((std::vector<std::string>{"clients.csv", "masked.xlsx"}), listing());
}

TEST_F(WorkbookCommandTest, RefusesWithWhatTheFileIsAndLeavesNoOutput) {
  // This file is the target of the last case, which fails on a cell, so it shows that a refused
  // run does not replace an output that was there before.
  const std::string old_output = write("masked.xlsx", "the earlier output");
  const std::string csv =
      write("clients.csv", "id,note\r\nCL-1," + std::string(40000, 'x') + "\r\n");
  // The write calls in this table create their files while it is being built, before the first
  // case runs. The cases cover content that does not fit the file's extension, a sheet named for a
  // CSV file, an output name ending in .xls, and a cell too long for a workbook.
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"mask", write("register.xlsx", "id,name\n1,x\n"), "--drop", "name"},
       "register.xlsx: not an Excel workbook: an .xlsx file is a zip archive, and this one is "
       "text"},
      {{"mask", write("bank.xls", "<html><table><tr><td>Date</td></tr></table></html>"), "--drop",
        "x"},
       "bank.xls: a web page or XML file with an .xls name"},
      {{"mask", csv, "--sheet", "B2B", "--drop", "id"},
       "names a sheet, but this is not a workbook"},
      {{"mask", csv, "--drop", "id", "-o", folder_ + "/masked.xls"}, "writes workbooks as .xlsx"},
      {{"mask", csv, "--drop", "id", "-o", old_output},
       "masked.xlsx: the row from " + csv +
           " line 2: column \"note\": a cell of 40000 characters; an Excel cell holds at most "
           "32,767"},
  };
  // Only a part of each message is compared, because what surrounds it, such as the path of the
  // test's folder, is not the point of the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const ProgramRun run = batch(c.args);
    EXPECT_EQ(1, run.exit_status);
    EXPECT_THAT(run.err, HasSubstr(c.expected));
  }
  EXPECT_EQ("the earlier output", read(old_output));
  // The four names are the three inputs and the earlier output: the refused masked.xls was not
  // created, and no temporary is left.
  EXPECT_EQ((std::vector<std::string>{"bank.xls", "clients.csv", "masked.xlsx", "register.xlsx"}),
            listing());
}

}  // namespace
}  // namespace vantorell_test
