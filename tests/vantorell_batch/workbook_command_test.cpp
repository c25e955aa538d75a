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

constexpr const char* PYTHON = "/usr/bin/python3";

// Runs a Python script with Debian's interpreter (where python3-openpyxl and python3-xlwt are)
// in `folder`; its standard output.
ProgramRun python(const std::string& folder, const std::string& script) {
  return run_program_at(PYTHON, {"-c", "import os; os.chdir('" + folder + "')\n" + script});
}

class WorkbookCommandTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    if (python(folder_, "import openpyxl, xlwt").exit_status != 0) {
      GTEST_SKIP() << "python3-openpyxl and python3-xlwt are not installed";
    }
  }
};

TEST_F(WorkbookCommandTest, ReadsAWorkbookOpenpyxlWrote) {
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
  EXPECT_EQ("id,pan,opened,balance,active\r\n000123," +
                referential_pseudonym("s3cret", "ABCDE1234F", "PAN_MASK") +
                ",2024-01-15,1234.50,TRUE\r\n8922,,2024-03-01 10:30:00,-200000,FALSE\r\n",
            run.out);

  const ProgramRun missing =
      batch({"mask", folder_ + "/clients.xlsx", "--sheet", "B2B", "--pan", "pan"});
  EXPECT_EQ(1, missing.exit_status);
  EXPECT_EQ(folder_ +
                "/clients.xlsx: no sheet \"B2B\"; the workbook's sheets are \"Notes\", "
                "\"Clients\"\n",
            missing.err);
}

TEST_F(WorkbookCommandTest, WritesAWorkbookOpenpyxlReadsAsTyped) {
  const std::string clients = write("clients.csv",
                                    "id,pan,narration\r\n000123,ABCDE1234F,\"=cmd|' /C "
                                    "calc'!A0\"\r\n+91,,-2+3\r\n@x,,_x0041_\r\n");
  const ProgramRun run = batch({"mask", clients, "--pan", "pan", "-o", folder_ + "/masked.xlsx"});
  ASSERT_EQ(0, run.exit_status) << run.err;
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
  const std::string vendors =
      write("vendors.csv", "id,name\r\nV1,Tata Steel Ltd\r\nV2,Infosys\r\nV3,TATA STEEL LTD.\r\n");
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

TEST_F(WorkbookCommandTest, ReadsAnExcel97WorkbookXlwtWrote) {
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
  EXPECT_EQ("Date,Narration,Withdrawal Amt.\r\n2024-04-01,UPI-SWIGGY-ORDER 123,450.5\r\n", run.out);
}

TEST_F(WorkbookCommandTest, RefusesWithWhatTheFileIsAndLeavesNoOutput) {
  const std::string old_output = write("masked.xlsx", "the earlier output");
  const std::string csv =
      write("clients.csv", "id,note\r\nCL-1," + std::string(40000, 'x') + "\r\n");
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const ProgramRun run = batch(c.args);
    EXPECT_EQ(1, run.exit_status);
    EXPECT_THAT(run.err, HasSubstr(c.expected));
  }
  EXPECT_EQ("the earlier output", read(old_output));
  EXPECT_EQ((std::vector<std::string>{"bank.xls", "clients.csv", "masked.xlsx", "register.xlsx"}),
            listing());
}

}  // namespace
}  // namespace vantorell_test
