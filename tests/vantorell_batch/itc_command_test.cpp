// itc_command_test.cpp - vantorell-batch itc on a GSTR-2B in the portal's shape (both amount
// shapes, an amendment, notes, a return in two files) and registers as accounting software
// exports them: the engine's verdicts, what stands beside them, and bad inputs.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vantorell_reconciler/gst_itc_reconciler.hpp>

#include "invoice_number.hpp"
#include "money_text.hpp"
#include "vantorell_batch/batch_test_support.hpp"

namespace vantorell_test {
namespace {

using testing::HasSubstr;
using testing::Not;
using vantorell_reconciler::Gstr2bEntry;
using vantorell_reconciler::PurchaseInvoice;

// The first file of a March return, in the portal's wrapper: invoice-level and item-level
// amounts, ITC not available on one invoice, an invoice amended in the second file, a note.
const std::string MARCH_PART_1 = R"({"chksum": "ADFADRGA4GADFADGERER", "data": {
  "gstin": "27AAACV1234A1ZZ", "rtnprd": "032024", "version": "1.0", "gendt": "14-04-2024",
  "itcsumm": {"itcavl": {"nonrevsup": {"igst": 1600, "cgst": 800}}},
  "docdata": {
    "b2b": [
      {"ctin": "27AABCT1234F1ZQ", "trdnm": "Acme Traders", "supfildt": "11-04-2024",
       "supprd": "032024", "inv": [
        {"inum": "INV-001", "typ": "R", "dt": "05-03-2024", "val": 236000, "pos": "27",
         "rev": "N", "itcavl": "Y", "rsn": "", "diffprcnt": 1,
         "txval": 200000, "igst": 36000, "cgst": 0, "sgst": 0, "cess": 0},
        {"inum": "INV-002", "typ": "R", "dt": "06-03-2024", "val": 118000, "pos": "27",
         "rev": "N", "itcavl": "Y", "items": [
          {"num": 1, "rt": 18, "txval": 50000, "igst": 0, "cgst": 4500, "sgst": 4500, "cess": 0},
          {"num": 2, "rt": 18, "txval": 50000, "igst": 0, "cgst": 4500, "sgst": 4500, "cess": 250}]},
        {"inum": "INV-003", "dt": "07-03-2024", "itcavl": "Y", "txval": 11111, "igst": 2000}]},
      {"ctin": "07AAACG5678K1Z7", "trdnm": "Globe", "inv": [
        {"inum": "INV-B1", "dt": "08-03-2024", "itcavl": "N", "rsn": "C",
         "txval": 27777, "igst": 5000, "cgst": 0, "sgst": 0, "cess": 0}]}],
    "cdnr": [
      {"ctin": "27AABCT1234F1ZQ", "nt": [
        {"ntnum": "CN-1", "typ": "C", "suptyp": "R", "dt": "20-03-2024", "val": 11800,
         "items": [{"num": 1, "rt": 18, "txval": 10000, "igst": 1800, "cgst": 0, "sgst": 0}]}]}]
  }}})";

// The second file of the same return, without the wrapper: an amendment and two suppliers.
const std::string MARCH_PART_2 = R"({"gstin": "27AAACV1234A1ZZ", "rtnprd": "032024", "docdata": {
  "b2ba": [{"ctin": "27AABCT1234F1ZQ", "inv": [
    {"oinum": "INV-003", "oidt": "07-03-2024", "inum": "INV-003", "dt": "07-03-2024",
     "itcavl": "Y", "txval": 15000, "igst": 2700, "cgst": 0, "sgst": 0, "cess": 0}]}],
  "b2b": [
    {"ctin": "29BBBCB9999P1ZC", "inv": [
      {"inum": "inv-0042", "dt": "09-03-2024", "txval": 8003, "igst": 1440.5, "cgst": 0, "sgst": 0}]},
    {"ctin": "33AAGCS4412L1ZE", "inv": [
      {"inum": "INV-D9", "dt": "10-03-2024", "txval": 1000, "igst": 180}]}],
  "impg": [{"boenum": "2566282", "txval": 1000, "igst": 180, "cess": 0.5}]
}})";

// A register as an accounting package exports it: a title block, then the header.
const std::string REGISTER =
    "Purchase Register,,,,,,,\n"
    "1-Mar-2024 to 31-Mar-2024,,,,,,,\n"
    "Supplier Invoice No.,Invoice Date,GSTIN/UIN,Taxable Value,Integrated Tax,Central Tax,"
    "State/UT Tax,Cess\n"
    "INV-001,05/03/2024,27AABCT1234F1ZQ,\"2,00,000.00\",\"36,000.00\",0,0,0\n"
    "INV-002,06/03/2024,27AABCT1234F1ZQ,\"1,00,000.00\",,\"9,000.00\",\"9,000.00\",250\n"
    "INV-003,07/03/2024,27AABCT1234F1ZQ,\"15,000.00\",\"2,700.00\",,,\n"
    "INV-B1,08/03/2024,07AAACG5678K1Z7,\"27,777.00\",\"5,000.00\",,,\n"
    "INV/2023-24/042,09/03/2024,29BBBCB9999P1ZC,\"8,003.00\",\"1,440.00\",,,\n"
    " INV-E1 ,11/03/2024, 24AAACR5055K1ZD ,\"5,000.00\",900,,,\n"
    "INV-F1,12/03/2024,27AABCT1234F1Z5,\"1,000.00\",180,,,\n"
    ",,,\"3,56,780.00\",\"46,220.00\",\"9,000.00\",\"9,000.00\",250\n";

class BatchItcTest : public BatchTest {
 protected:
  ProgramRun run_march(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"itc",
                                     "--register",
                                     write("purchases.csv", REGISTER),
                                     "--gstr2b",
                                     write("032024_1.json", MARCH_PART_1),
                                     "--gstr2b",
                                     write("032024_2.json", MARCH_PART_2)};
    args.insert(args.end(), extra.begin(), extra.end());
    return batch(args);
  }
};

// The output line of a register row or GSTR-2B invoice, found by its first cells.
std::string line_starting(const std::string& out, const std::string& start) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "(no line starts with " + start + ")";
}

TEST_F(BatchItcTest, ThePortalsReturnAgainstARegisterAsExported) {
  const ProgramRun run = run_march();
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_EQ(
      "Supplier Invoice No.,Invoice Date,GSTIN/UIN,Taxable Value,Integrated Tax,Central Tax,"
      "State/UT Tax,Cess,status,gstr2b_tax,difference,eligible_itc,claimable_itc,gstr2b_cess,"
      "reason,probable_match,gstin_check\r",
      line_starting(run.out, "Supplier Invoice No.,"));
  EXPECT_EQ(
      "INV-001,05/03/2024,27AABCT1234F1ZQ,\"2,00,000.00\",\"36,000.00\",0,0,0,matched,"
      "36000.00,0.00,36000.00,36000.00,0.00,,,\r",
      line_starting(run.out, "INV-001,"));
  // Item-level amounts add up; the cess is carried apart from the tax compared.
  EXPECT_EQ(
      "INV-002,06/03/2024,27AABCT1234F1ZQ,\"1,00,000.00\",,\"9,000.00\",\"9,000.00\",250,"
      "matched,18000.00,0.00,18000.00,18000.00,250.00,,,\r",
      line_starting(run.out, "INV-002,"));
  // The amendment in the second file replaces the original of the first.
  EXPECT_THAT(line_starting(run.out, "INV-003,"),
              HasSubstr(",matched,2700.00,0.00,2700.00,2700.00,0.00,amended in GSTR-2B,,"));
  // ITC not available: matched and eligible, but not claimable, and no defaulting supplier.
  EXPECT_THAT(line_starting(run.out, "INV-B1,"),
              HasSubstr(",matched,5000.00,0.00,5000.00,0.00,0.00,ITC not available: Return "
                        "filed post annual cut-off (C),,"));
  EXPECT_THAT(line_starting(run.out, "INV/2023-24/042,"),
              HasSubstr(",missing,,,0.00,0.00,,\"not in GSTR-2B; probably GSTR-2B invoice "
                        "inv-0042 (032024), tax ₹1,440.50\",inv-0042,"));
  // Cells are trimmed before they are compared; a wrong check character is flagged, not fixed.
  EXPECT_THAT(line_starting(run.out, " INV-E1 ,"), HasSubstr(",missing,,,0.00,0.00,,not in "
                                                             "GSTR-2B,,\r"));
  EXPECT_THAT(line_starting(run.out, "INV-F1,"),
              HasSubstr(",not in GSTR-2B,,\"invalid GSTIN: the check character is 5, where these "
                        "14 characters give Q\"\r"));
  EXPECT_THAT(line_starting(run.out, ",,,"),
              HasSubstr(",not reconciled,,,,,,no invoice number (a total or note line),,\r"));
  // GSTR-2B's invoices that no line was compared with follow, the probable match named.
  EXPECT_EQ(
      "inv-0042,09-03-2024,29BBBCB9999P1ZC,,,,,,not in books,1440.50,,,,0.00,\"in GSTR-2B "
      "(032024), not in books: ₹1,440.50 of credit unclaimed; probably register line 8 "
      "(INV/2023-24/042) until confirmed\",INV/2023-24/042,\r",
      line_starting(run.out, "inv-0042,"));
  EXPECT_THAT(line_starting(run.out, "INV-D9,"), HasSubstr(",not in books,180.00,"));

  EXPECT_THAT(run.err, HasSubstr("itc: register " + folder_ +
                                 "/purchases.csv: 8 lines, 7 "
                                 "reconciled, not reconciled: 1 without an invoice number; "
                                 "columns: invoice number \"Supplier Invoice No.\", GSTIN "
                                 "\"GSTIN/UIN\", taxable value \"Taxable Value\", IGST "
                                 "\"Integrated Tax\", CGST \"Central Tax\", SGST \"State/UT "
                                 "Tax\", cess \"Cess\", invoice date \"Invoice Date\"\n"));
  EXPECT_THAT(run.err, HasSubstr("itc: GSTR-2B of 27AAACV1234A1ZZ, return periods 032024 (2 "
                                 "files): 6 invoices (1 amendments, which replace 1 original "
                                 "invoices)\n"));
  EXPECT_THAT(run.err, HasSubstr("itc: Invoices Processed: 7\n"
                                 "itc: 100% Eligible ITC: ₹61,700.00\n"
                                 "itc: High-Risk Blocked ITC: ₹2,520.00\n"
                                 "itc: Fully Matched Invoices: 4\n"
                                 "itc: Missing in GSTR-2B: 3\n"
                                 "itc: Mismatched: 0\n"
                                 "itc: Defaulting Suppliers Flagged: 3 [\"29BBBCB9999P1ZC\", "
                                 "\"24AAACR5055K1ZD\", \"27AABCT1234F1Z5\"]\n"
                                 "itc: ITC not available in GSTR-2B: ₹5,000.00 on 1 matched "
                                 "invoices; claimable ITC ₹56,700.00\n"
                                 "itc: in GSTR-2B, not in books: 2 invoices, ₹1,620.50 of tax; "
                                 "probable matches: 1 (column probable_match)\n"
                                 "itc: cess, apart from the tax compared: books ₹250.00, "
                                 "GSTR-2B ₹250.00\n"
                                 "itc: not reconciled, read from GSTR-2B: credit notes 1 (tax "
                                 "₹1,800.00), debit notes 0 (tax ₹0.00), imports 1 (tax "
                                 "₹180.00), ISD 0 (tax ₹0.00)\n"));
  EXPECT_THAT(run.err, HasSubstr("warning: register " + folder_ +
                                 "/purchases.csv: GSTINs "
                                 "flagged (column gstin_check): 1 invalid, 0 blank, 0 URP"));
}

TEST_F(BatchItcTest, FromAndToLimitTheLinesReconciled) {
  const ProgramRun run = run_march({"--from", "06/03/2024", "--to", "2024-03-08", "-q"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_THAT(line_starting(run.out, "INV-001,"),
              HasSubstr(",not reconciled,,,,,,invoice date 2024-03-05 outside --from/--to,,"));
  EXPECT_THAT(line_starting(run.out, "INV-002,"), HasSubstr(",matched,"));
  // An invoice whose line lies outside is listed among GSTR-2B's, not in books.
  EXPECT_THAT(line_starting(run.out, "INV-001,05-03-2024,"), HasSubstr(",not in books,36000.00"));

  const ProgramRun no_date =
      batch({"itc", "--register", write("r.csv", "Invoice No,GSTIN,IGST,CGST,SGST\nA,B,1,0,0\n"),
             "--gstr2b", write("g.json", MARCH_PART_2), "--from", "2024-03-01"});
  EXPECT_EQ(1, no_date.exit_status);
  EXPECT_THAT(no_date.err, HasSubstr("r.csv:1: --from and --to need the invoice date"));
  EXPECT_EQ(2, run_march({"--from", "31/02/2024"}).exit_status);
}

TEST_F(BatchItcTest, BadInputGivesTheMessageItShould) {
  const std::string json = write("ok.json", MARCH_PART_2);
  const std::string header = "Invoice Number,GSTIN,IGST,CGST,SGST\n";
  struct Case {
    std::string register_text;
    std::string json_text;  // empty: the good file
    std::string message;
  };
  const std::vector<Case> cases = {
      {header + "A,27AABCT1234F1ZQ,\"12,34\",0,0\n", "",
       "r.csv:2: column \"IGST\": \"12,34\" is not an amount: its commas group"},
      {header + "A,27AABCT1234F1ZQ,nan,0,0\n", "",
       "r.csv:2: column \"IGST\": \"nan\" is not "
       "an amount"},
      {"Bill Ref,GSTIN,IGST,CGST,SGST\nA,B,1,0,0\n", "",
       "r.csv: no header in the first 30 lines: no line names an invoice number column "
       "(\"Supplier Invoice No.\", \"Invoice Number\", \"Bill No\""},
      {"Invoice No,GSTIN,IGST,SGST\nA,B,1,0\n", "", "r.csv:1: no column for the CGST"},
      {header, "{\"data\": {\n \"docdata\": {\"b2b\": [{\"ctin\": \"X\" \"inv\": []}]}\n}}\n",
       "g.json:2: not valid JSON: the structure is broken"},
      {header, "{\"data\": {\"docdata\": {\"b2b\": [\n",
       "g.json:1: not valid JSON: the file ends "
       "inside an array or object"},
      {header,
       "{\"docdata\": {\"b2b\": [{\"ctin\": \"X\", \"inv\": [\n{\"dt\": \"01-03-2024\"}]}]}}",
       "g.json:2: an invoice without its number (inum)"},
      {header,
       "{\"docdata\": {\"b2b\": [{\"ctin\": \"X\", \"inv\": [{\"inum\": \"A\", \"igst\": 5,\n"
       "\"items\": [{\"igst\": 4}]}]}]}}",
       "g.json:1: document A: its amounts differ from the sum of its items"},
      // A fault of the GSTR-2B text, or of an invoice in it, is told before one of the register's
      // lines, though the lines are read side by side with the text.
      {header + "A,27AABCT1234F1ZQ,abc,0,0\n", "{\"data\": {\"docdata\": {\"b2b\": [\n",
       "g.json:1: not valid JSON: the file ends inside an array or object"},
      {header + "A,27AABCT1234F1ZQ,abc,0,0\n",
       "{\"docdata\": {\"b2b\": [{\"ctin\": \"X\", \"inv\": [\n{\"dt\": \"01-03-2024\"}]}]}}",
       "g.json:2: an invoice without its number (inum)"},
      {header, "{\"gstin\": \"29BBBCB9999P1ZC\", \"docdata\": {}}",
       "g.json: this is the GSTR-2B of 29BBBCB9999P1ZC, the files before it of 27AAACV1234A1ZZ"},
      // A file of another recipient is told after a fault of the register's lines.
      {header + "A,27AABCT1234F1ZQ,abc,0,0\n", "{\"gstin\": \"29BBBCB9999P1ZC\", \"docdata\": {}}",
       "r.csv:2: column \"IGST\": \"abc\" is not an amount"},
  };
  const std::string output = folder_ + "/itc.csv";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.register_text + c.json_text);
    std::vector<std::string> args = {
        "itc", "--register", write("r.csv", c.register_text), "--gstr2b", json, "-o", output};
    if (!c.json_text.empty()) {
      const std::string other = write("g.json", c.json_text);
      if (c.json_text.find("29BBBCB9999P1ZC") == std::string::npos)
        args[4] = other;
      else
        args.insert(args.end(), {"--gstr2b", other});
    }
    const ProgramRun run = batch(args);
    EXPECT_EQ(1, run.exit_status);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_FALSE(exists(output));
  }
}

// Tab-separated output: a register's cells and the cells added to them as CSV writes them, but
// for the delimiter and line end; a cell it cannot hold is named by its column in the row, on a
// line past the first chunk of lines, with one thread or several.
TEST_F(BatchItcTest, TabSeparatedOutputNamesTheColumnOfACellItCannotHold) {
  const std::string header = "Invoice No,GSTIN,IGST,CGST,SGST\n";
  std::string lines;
  for (int i = 0; i < 20000; ++i) {
    // Appended piece by piece: GCC 12 warns falsely on some chains of operator+.
    lines += 'N';
    lines += std::to_string(i);
    lines += ",27AABCT1234F1ZQ,10,0,0\n";
  }
  const std::string json = write("g.json", R"({"rtnprd": "032024", "docdata": {
    "b2b": [{"ctin": "27AABCT1234F1ZQ", "inv": [{"inum": "N1", "igst": 10}]}],
    "b2ba": [{"ctin": "27AABCT1234F1ZQ", "inv": [{"oinum": "OLD\t3", "inum": "M3", "igst": 10}]}]}})");
  const std::string output = folder_ + "/itc.tsv";
  const ProgramRun good =
      batch({"itc", "--register", write("r.csv", header + lines), "--gstr2b", json, "-o", output});
  ASSERT_EQ(0, good.exit_status) << good.err;
  EXPECT_THAT(read(output),
              HasSubstr("\nN1\t27AABCT1234F1ZQ\t10\t0\t0\tmatched\t10.00\t0.00\t10.00\t10.00\t0.00"
                        "\t\t\t\nN2\t"));
  struct Case {
    std::string register_text;
    std::string message;
  };
  const Case cases[] = {
      // The register's own cell.
      {header + lines + "\"N\tX\",27AABCT1234F1ZQ,10,0,0\n", "column 1: a cell holding a tab"},
      // The reason, which names the original number of an amended invoice.
      {header + lines + "M3,27AABCT1234F1ZQ,10,0,0\n", "column 12: a cell holding a tab"},
  };
  for (const Case& c : cases) {
    for (const char* threads : {"1", "7"}) {
      SCOPED_TRACE(c.message);
      SCOPED_TRACE(threads);
      const ProgramRun run =
          batch({"--threads", threads, "itc", "--register", write("r.csv", c.register_text),
                 "--gstr2b", json, "-o", folder_ + "/bad.tsv"});
      EXPECT_EQ(1, run.exit_status);
      EXPECT_THAT(run.err, HasSubstr("bad.tsv: " + c.message));
      EXPECT_FALSE(exists(folder_ + "/bad.tsv"));
    }
  }
}

TEST(NormaliseInvoiceNumberTest, CaseSeparatorsLeadingZerosAndFinancialYears) {
  struct Case {
    std::string_view number;
    std::string_view core;
    int year;
  };
  const Case cases[] = {
      {"INV/2024-25/0012", "INV12", 24}, {"inv-12", "INV12", -1},
      {"0012/24-25", "12", 24},          {"INV 2024/2025 7", "INV7", 24},
      {"2024-26/1", "2024261", -1},      {"A-000", "A0", -1},
      {"12024-25", "1202425", -1},       {"", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.number));
    const vantorell_batch::NormalisedNumber normal =
        vantorell_batch::normalise_invoice_number(c.number);
    EXPECT_EQ(c.core, normal.core);
    EXPECT_EQ(c.year, normal.financial_year);
  }
}

TEST_F(BatchItcTest, ProbableMatchesPairOneToOneClosestTaxFirst) {
  const std::string json = R"({"docdata": {"b2b": [{"ctin": "27AABCT1234F1ZQ", "inv": [
      {"inum": "INV-7", "igst": 100.9}, {"inum": "inv 07", "igst": 100.2},
      {"inum": "INV/2023-24/8", "igst": 50}, {"inum": "INV-9", "igst": 10}]}]}})";
  const std::string register_text =
      "Invoice No,GSTIN,IGST,CGST,SGST\n"
      "INV7,27AABCT1234F1ZQ,100,0,0\n"          // the closer of two: inv 07
      "INV0007,27AABCT1234F1ZQ,100,0,0\n"       // the one left: INV-7
      "INV/2024-25/8,27AABCT1234F1ZQ,50,0,0\n"  // another financial year: none
      "INV9,27AABCT1234F1ZQ,11,0,0\n";          // a rupee apart: none
  const ProgramRun run = batch({"itc", "--register", write("r.csv", register_text), "--gstr2b",
                                write("g.json", json), "-q"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_THAT(line_starting(run.out, "INV7,"), HasSubstr(",inv 07,\r"));
  EXPECT_THAT(line_starting(run.out, "INV0007,"), HasSubstr(",INV-7,\r"));
  EXPECT_THAT(line_starting(run.out, "INV/2024-25/8,"), HasSubstr("not in GSTR-2B,,\r"));
  EXPECT_THAT(line_starting(run.out, "INV9,"), HasSubstr("not in GSTR-2B,,\r"));
}

// A GSTR-2B invoice in no register line is said to repeat an earlier one exactly when it is not
// the first of its number and GSTIN: keys three and two times over a statement long enough to be
// searched in several pieces side by side, the first of some compared with a register line.
TEST_F(BatchItcTest, NotInBooksNamesTheRepeatsOfAnEarlierInvoice) {
  constexpr std::size_t ENTRIES = 40000;
  constexpr std::size_t KEYS = 15000;  // entry e carries key e % KEYS
  std::string json = R"({"docdata": {"b2b": [{"ctin": "27AABCT1234F1ZQ", "inv": [)";
  std::string register_text = "Invoice No,GSTIN,IGST,CGST,SGST\n";
  std::vector<std::string> expected;  // each not-in-books row: its number, and whether a repeat
  for (std::size_t e = 0; e < ENTRIES; ++e) {
    // Short numbers and long ones, which are read differently when keys are looked for.
    std::string number = e % KEYS % 3 == 0 ? "INV/2024-25/0000" : "R";
    number += std::to_string(e % KEYS);
    json += std::string(e > 0 ? "," : "") + R"({"inum": ")" + number + R"(", "igst": 18})";
    const bool first = e < KEYS;
    if (first && e % 4 == 0) {
      register_text += number + ",27AABCT1234F1ZQ,18,0,0\n";
      continue;
    }
    expected.push_back(number + (first ? "" : " repeat"));
  }
  json += "]}]}}";
  const std::string register_path = write("r.csv", register_text);
  const std::string json_path = write("g.json", json);
  for (const char* threads : {"1", "7"}) {
    SCOPED_TRACE(threads);
    const ProgramRun run =
        batch({"--threads", threads, "itc", "--register", register_path, "--gstr2b", json_path});
    ASSERT_EQ(0, run.exit_status) << run.err;
    std::vector<std::string> rows;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(",not in books,") == std::string::npos) continue;
      rows.push_back(
          line.substr(0, line.find(',')) +
          (line.find("the same number and GSTIN as an earlier GSTR-2B invoice") != std::string::npos
               ? " repeat"
               : ""));
    }
    EXPECT_EQ(expected, rows);
  }
}

// The summary is reconcile_itc's on the same invoices, and every status reconcile_itc_detailed's,
// whatever the number of threads.
TEST_F(BatchItcTest, SameResultAsTheEngineOnGeneratedFiles) {
  std::mt19937 random(2024);
  std::vector<PurchaseInvoice> books;
  std::vector<Gstr2bEntry> statement;
  std::string register_text = "Invoice Number,Supplier GSTIN,Taxable Value,IGST,CGST,SGST\n";
  std::string json = "{\"data\": {\"docdata\": {\"b2b\": [";
  const auto amount = [&](std::mt19937::result_type most) {
    return static_cast<double>(random() % (most * 100U)) / 100.0;
  };
  for (int supplier = 0; supplier < 40; ++supplier) {
    const std::string gstin = "27AABCT" + std::to_string(1000 + supplier) + "F1Z" +
                              static_cast<char>('A' + supplier % 26);
    json += std::string(supplier > 0 ? "," : "") + "{\"ctin\": \"" + gstin + "\", \"inv\": [";
    for (int i = 0; i < 60; ++i) {
      // Appended piece by piece: GCC 12 warns falsely on some chains of operator+.
      std::string number = "S";
      number += std::to_string(supplier);
      number += '-';
      number += std::to_string(i % 50);
      const double igst = amount(5000);
      const double cgst = random() % 2 ? amount(900) : 0.0;
      if (random() % 5 != 0) {
        statement.push_back({number, gstin, igst, cgst, cgst, true});
        json += std::string(i > 0 ? "," : "") + "{\"inum\": \"" + number +
                "\", \"igst\": " + std::to_string(igst) + ", \"cgst\": " + std::to_string(cgst) +
                ", \"sgst\": " + std::to_string(cgst) + "}";
      } else {
        json += std::string(i > 0 ? "," : "") + "{\"inum\": \"X" + number + "\", \"igst\": 1}";
        statement.push_back({"X" + number, gstin, 1.0, 0.0, 0.0, true});
      }
      if (random() % 7 == 0) continue;
      // The register's tax: the same, off by less or more than a rupee, or split otherwise.
      const int drift = static_cast<int>(random() % 4);
      const double own_igst = drift == 0 ? igst : drift == 1 ? igst + 0.99 : igst + 1.0;
      books.push_back({number, gstin, 1000.0, own_igst, cgst, cgst});
      register_text += number + "," + gstin + ",1000," + std::to_string(own_igst) + "," +
                       std::to_string(cgst) + "," + std::to_string(cgst) + "\n";
    }
    json += "]}";
  }
  json += "]}}}";
  // The files carry the amounts as printed; the engine is given the same numbers.
  for (PurchaseInvoice& invoice : books) {
    invoice.igst = std::stod(std::to_string(invoice.igst));
    invoice.cgst = std::stod(std::to_string(invoice.cgst));
    invoice.sgst = invoice.cgst;
  }
  for (Gstr2bEntry& entry : statement) {
    entry.igst = std::stod(std::to_string(entry.igst));
    entry.cgst = std::stod(std::to_string(entry.cgst));
    entry.sgst = entry.cgst;
  }
  const vantorell_reconciler::ItcReconciliation expected =
      vantorell_reconciler::reconcile_itc(books, statement);
  const vantorell_reconciler::ItcDetail detail =
      vantorell_reconciler::reconcile_itc_detailed(books, statement);
  const std::string register_path = write("r.csv", register_text);
  const std::string json_path = write("g.json", json);
  const ProgramRun one =
      batch({"--threads", "1", "itc", "--register", register_path, "--gstr2b", json_path});
  const ProgramRun many =
      batch({"--threads", "7", "itc", "--register", register_path, "--gstr2b", json_path});
  ASSERT_EQ(0, one.exit_status) << one.err;
  EXPECT_EQ(one.out, many.out);
  EXPECT_EQ(one.err, many.err);
  // A download of tens of megabytes (white space between the suppliers) is read in pieces side
  // by side, and reads as the small one does.
  std::string spaced;
  for (const char c : json) {
    spaced += c;
    if (c == ',' && spaced.ends_with("]},")) spaced.append(std::size_t{450} << 10, ' ');
  }
  ASSERT_GT(spaced.size(), std::size_t{17} << 20);
  const ProgramRun large = batch(
      {"--threads", "7", "itc", "--register", register_path, "--gstr2b", write("g.json", spaced)});
  EXPECT_EQ(one.out, large.out);
  EXPECT_EQ(one.err, large.err);
  EXPECT_THAT(
      one.err,
      HasSubstr("itc: Invoices Processed: " + std::to_string(expected.invoices_processed) + "\n"));
  EXPECT_THAT(
      one.err,
      HasSubstr("itc: Fully Matched Invoices: " + std::to_string(expected.fully_matched) + "\n"));
  EXPECT_THAT(
      one.err,
      HasSubstr("itc: Missing in GSTR-2B: " + std::to_string(expected.missing_in_2b) + "\n"));
  EXPECT_THAT(one.err, HasSubstr("itc: Mismatched: " + std::to_string(expected.mismatched) + "\n"));
  EXPECT_THAT(one.err, HasSubstr("itc: 100% Eligible ITC: " +
                                 vantorell_batch::indian_rupees(expected.eligible_itc) + "\n"));
  EXPECT_THAT(one.err, HasSubstr("itc: High-Risk Blocked ITC: " +
                                 vantorell_batch::indian_rupees(expected.blocked_itc) + "\n"));
  EXPECT_THAT(one.err, HasSubstr("itc: Defaulting Suppliers Flagged: " +
                                 std::to_string(expected.defaulting_suppliers.size()) + " [\"" +
                                 expected.defaulting_suppliers.front() + "\""));
  EXPECT_GT(expected.fully_matched, 0U);
  EXPECT_GT(expected.mismatched, 0U);
  EXPECT_GT(expected.missing_in_2b, 0U);
  std::istringstream lines(one.out);
  std::string line;
  std::getline(lines, line);
  for (std::size_t i = 0; i < books.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    const char* status =
        detail.invoices[i].verdict == vantorell_reconciler::ItcVerdict::matched   ? ",matched,"
        : detail.invoices[i].verdict == vantorell_reconciler::ItcVerdict::missing ? ",missing,"
                                                                                  : ",mismatched,";
    EXPECT_THAT(line, HasSubstr(status)) << "register line " << i + 2;
  }
}

// A register saved as a workbook reads as its CSV does; the table may be written as one too.
TEST_F(BatchItcTest, ARegisterInAWorkbookReadsAsItsText) {
  const std::string csv_register =
      write("purchases.csv", REGISTER.substr(REGISTER.find("Supplier Invoice No.")));
  const std::string workbook = folder_ + "/purchases.xlsx";
  ASSERT_EQ(0, batch({"mask", csv_register, "--drop", "Cess", "-o", workbook, "-q"}).exit_status);
  const std::string json = write("032024.json", MARCH_PART_1);
  const ProgramRun from_text = batch({"itc", "--register", csv_register, "--gstr2b", json});
  const ProgramRun from_workbook = batch({"itc", "--register", workbook, "--gstr2b", json});
  ASSERT_EQ(0, from_workbook.exit_status) << from_workbook.err;
  const auto engine_lines = [](const std::string& err) {
    return err.substr(err.find("itc: Invoices Processed"),
                      err.find("itc: ITC not available") - err.find("itc: Invoices Processed"));
  };
  EXPECT_EQ(engine_lines(from_text.err), engine_lines(from_workbook.err));
  const ProgramRun to_workbook =
      batch({"itc", "--register", workbook, "--gstr2b", json, "-o", folder_ + "/itc.xlsx", "-q"});
  ASSERT_EQ(0, to_workbook.exit_status) << to_workbook.err;
  EXPECT_EQ("", to_workbook.out);
  EXPECT_TRUE(exists(folder_ + "/itc.xlsx"));
}

// The README's commands on the files in examples/data.
TEST_F(BatchItcTest, TheExamplesRunAsTheReadmeShows) {
  const std::string data = std::string(VANTORELL_GOLDEN_DIR) + "/../../examples/data/";
  const ProgramRun itc = batch({"itc", "--register", data + "purchase_register.csv", "--gstr2b",
                                data + "gstr2b_032024.json", "-o", folder_ + "/itc_march.csv"});
  ASSERT_EQ(0, itc.exit_status) << itc.err;
  EXPECT_THAT(itc.err, HasSubstr("itc: Mismatched: 1\n"));
  EXPECT_THAT(read(folder_ + "/itc_march.csv"), HasSubstr(",SS/0098,"));
  const ProgramRun bank =
      batch({"bank", data + "hdfc_statement.csv", "-o", folder_ + "/ledger.csv"});
  ASSERT_EQ(0, bank.exit_status) << bank.err;
  EXPECT_THAT(bank.err, HasSubstr("7 agree, 0 breaks"));
}

}  // namespace
}  // namespace vantorell_test
