// bench_driver_test.cpp - vantorell-bench on small files: its JSON results and its input errors.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace {

using testing::HasSubstr;

// A folder of its own for the test's files, removed afterwards.
class BenchDriverTest : public testing::Test {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so no test runs without its
  // folder.
  void SetUp() override {
    std::string pattern = testing::TempDir() + "vantorell-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern holds
    // the real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  // The files go first because rmdir removes only an empty folder. A file made in the folder by
  // other means than write would keep it there.
  void TearDown() override {
    for (const std::string& file : files_) {
      ::unlink(file.c_str());
    }
    ::rmdir(folder_.c_str());
  }

  // Binary mode keeps line ends and odd bytes exactly as the test spells them. The temporary
  // stream is closed at the end of its statement, so the content is written out before a program
  // is started on it. Using a name twice replaces the earlier file.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }

  static vantorell_test::ProgramRun bench(const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env = {}) {
    return vantorell_test::run_program_at(VANTORELL_BENCH_EXECUTABLE, args, env);
  }

  std::string folder_;
  std::vector<std::string> files_;
};

TEST_F(BenchDriverTest, ReportsEachWorkloadsResult) {
  // INV-2024-001 agrees at 36000 and is filed, so it is the eligible amount. INV-2024-002 agrees
  // at 27000 but is not filed, and INV-2024-003 (14400) has no entry, so 27000 + 14400 = 41400 is
  // blocked and both suppliers are listed. The CRLF line ends, the quoted cell and 14400.0 must
  // not matter.
  const std::string purchases =
      write("register.csv",
            "invoice_number,supplier_gstin,taxable_value,igst,cgst,sgst\r\n"
            "INV-2024-001,27AABCT1234F1Z5,200000,36000,0,0\r\n"
            "INV-2024-002,07AAACG5678K1Z2,150000,0,13500,13500\r\n"
            "\"INV-2024-003\",29BBBCB9999P1Z8,80000,14400.0,0,0\r\n");
  // The last line has no line end and must still be read as a row.
  const std::string statement =
      write("gstr2b.csv",
            "invoice_number,supplier_gstin,igst,cgst,sgst,supplier_filed\n"
            "INV-2024-001,27AABCT1234F1Z5,36000,0,0,true\n"
            "INV-2024-002,07AAACG5678K1Z2,0,13500,13500,false");
  // The doubled quotes stand for single ones, so the first item is Laptop, "i9" at 12 bytes. With
  // Mouse at 5, the joined left payloads make 17.
  const std::string left =
      write("left.csv", "key,item\nORD-1,\"Laptop, \"\"i9\"\"\"\nORD-2,Keyboard\n\nORD-3,Mouse\n");
  // The second ORD-1 replaces the first. Its cells take 7 + 4 bytes, the rupee sign being 3 in
  // UTF-8, and x and y add 2, which makes 13 without the tabs. Two of the three left keys join,
  // hence the rate of 66.67.
  const std::string right = write("right.tsv",
                                  "key\tamount\tchannel\nORD-1\t₹145,000.00\tUPI\nORD-3\tx\ty\n"
                                  "ORD-1\t₹1.00\tHDFC\n");
  // The second record has an aadhaar of only four digits, and one pseudonym is expected for the
  // two records.
  const std::string records = write("records.tsv",
                                    "table\tid\tpan\taadhaar\tphone\n"
                                    "clients\tCL-8921\tABCDE1234F\t894567123490\t9811223344\n"
                                    "users\tU-1\tABCDE1234F\t1234\t98\n");
  const std::string values = write("values.tsv", "value\nABCDE1234F\n\nCL-8921\n");
  struct Case {
    std::vector<std::string> args;
    std::string result;
  };
  // Each expected text is a fragment of the output. The pseudonym case stops at the opening quote
  // of the digest, so it checks that the field is there and not its value.
  const std::vector<Case> cases = {
      {{"itc", purchases, statement},
       R"("result": {"invoices_processed": 3, "fully_matched": 1, "missing_in_2b": 1, )"
       R"("mismatched": 1, "eligible_itc": 36000, "blocked_itc": 41400, )"
       R"("defaulting_suppliers_count": 2, )"
       R"("defaulting_suppliers_first": ["07AAACG5678K1Z2", "29BBBCB9999P1Z8"], )"
       R"("defaulting_suppliers_last": "29BBBCB9999P1Z8"}})"},
      // The blank line is no row; the last ORD-1 wins.
      {{"join", left, right},
       R"("result": {"left_count": 3, "right_count": 3, "joined_count": 2, )"
       R"("match_rate": 66.666666666666657, )"
       R"("first_key": "ORD-1", "last_key": "ORD-3", "left_payload_bytes": 17, )"
       R"("right_payload_bytes": 13}})"},
      {{"mask", records},
       R"("result": {"records": 2, "aadhaar_pseudonyms": 1, "score_sum": 1479, )"},
      {{"pseudonym", values}, R"("result": {"values": 2, "output_sha256": ")"},
  };
  // The first argument is also the workload name that the output must open with, so one table
  // serves both checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const vantorell_test::ProgramRun run = bench(c.args);
    EXPECT_EQ(0, run.exit_status) << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.result));
    EXPECT_THAT(run.out, HasSubstr("{\"workload\": \"" + c.args[0] + "\", \"runs_ms\": ["));
  }
}

TEST_F(BenchDriverTest, TimesTheRunsAskedFor) {
  const std::string records =
      write("records.tsv", "table\tid\tpan\taadhaar\tphone\nt\t1\tp\ta\t12345\n");
  const vantorell_test::ProgramRun run = bench({"mask", records, "--runs", "3"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  const std::size_t open = run.out.find("\"runs_ms\": [");
  // If the opening text was not found, open is npos and this search fails as well, so the one
  // assertion on close covers both.
  const std::size_t close = run.out.find(']', open);
  ASSERT_NE(std::string::npos, close);
  const std::string runs = run.out.substr(open, close - open);
  // Commas only separate the timings, so three runs show two of them.
  EXPECT_EQ(2, std::count(runs.begin(), runs.end(), ',')) << runs;
  EXPECT_THAT(run.out, HasSubstr("\"peak_rss_kb\": "));
}

// Old spreadsheets end lines with a lone CR; blank lines are no rows, wherever they are.
TEST_F(BenchDriverTest, ReadsCrLinesAndSkipsBlankLines) {
  // Blank lines stand after the header and at the end, all ended by a lone CR. The two spellings
  // of the name are expected to resolve to one golden record.
  const std::string names =
      write("names.tsv", "id\tname\r\rV1\tTata Steel\rV2\tTata Steel Ltd\r\r");
  const vantorell_test::ProgramRun run = bench({"dedup", names});
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\"golden_records\": 1"));
}

TEST_F(BenchDriverTest, AResultThatCannotBeWrittenIsAnErrorThatSaysSo) {
  const std::string names = write("names.tsv", "id\tname\nV1\tTata\n");
  // Writes to /dev/full fail with "No space left on device", so the run reaches its output stage
  // and fails there.
  const vantorell_test::ProgramRun run = vantorell_test::run_program_at(
      VANTORELL_BENCH_EXECUTABLE, {"dedup", names}, {}, vantorell_test::OutputTarget::dev_full);
  // Status 1 marks a failed output, as opposed to the 2 expected for bad input in the next test.
  EXPECT_EQ(1, run.exit_status);
  EXPECT_EQ("vantorell-bench: cannot write the results: No space left on device\n", run.err);
}

TEST_F(BenchDriverTest, BadInputIsAnErrorWithStatusTwo) {
  const std::string header = "invoice_number,supplier_gstin,taxable_value,igst,cgst,sgst\n";
  // Serves as the register in the bad flag case. In the other itc cases that name it as second
  // file, the expected fault lies in the first file or in the arguments.
  const std::string good = write("good.csv", header + "I,G,1,1,0,0\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing file", {"itc", folder_ + "/none.csv", good}, "none.csv: cannot open"},
      {"bad number",
       {"itc", write("n.csv", header + "I,G,1,one,0,0\n"), good},
       "n.csv:2: not a finite number: \"one\""},
      {"not a number",
       {"itc", write("nan.csv", header + "I,G,1,nan,0,0\n"), good},
       "nan.csv:2: not a finite number: \"nan\""},
      {"infinity",
       {"itc", write("inf.csv", header + "\nI,G,1,0,-inf,0\n"), good},
       "inf.csv:3: not a finite number: \"-inf\""},
      {"short row",
       {"itc", write("s.csv", header + "I,G,1\n"), good},
       "s.csv:2: 3 cells where the header has 6 columns"},
      {"open quote",
       {"itc", write("q.csv", header + "I,\"G,1,1,0,0\n"), good},
       "q.csv:2: column \"supplier_gstin\": a quoted cell is never closed"},
      {"text after a quote",
       {"itc", write("r.csv", header + "I,\"G\"x,1,1,0,0\n"), good},
       "r.csv:2: column \"supplier_gstin\": text after the closing quote"},
      {"a CSV named .TSV",
       {"dedup", write("names.TSV", "id,name\nV1,Tata\n")},
       "names.TSV:1: the header is one column that holds \",\""},
      {"bad flag",
       {"itc", good, write("f.csv", header + "I,G,1,0,0,yes\n")},
       "f.csv:2: expected true or false"},
      {"not UTF-8", {"itc", write("u.csv", header + "I,G\xff,1,1,0,0\n"), good}, "not valid UTF-8"},
      {"empty file", {"itc", write("e.csv", ""), good}, "e.csv: the file is empty"},
      {"unknown workload", {"sort", good}, "unknown workload \"sort\""},
      {"wrong file count", {"itc", good}, "itc takes REGISTER.csv GSTR2B.csv"},
      {"no runs", {"itc", good, good, "--runs", "0"}, "--runs takes a whole number"},
      {"runs until memory is gone",
       {"itc", good, good, "--runs", "2147483647"},
       "--runs takes a whole number from 1 to 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vantorell_test::ProgramRun run = bench(c.args);
    EXPECT_EQ(2, run.exit_status);
    // Zero means that the program ended by itself instead of being killed by a signal. This
    // matters most for the huge --runs value, which has to be refused by its limit of 1000 and not
    // by running out of memory.
    EXPECT_EQ(0, run.signal);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // Standard output stays empty on bad input, so a reader of the JSON never gets a partial
    // result.
    EXPECT_EQ("", run.out);
  }
}

}  // namespace
