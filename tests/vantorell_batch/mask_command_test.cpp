// mask_command_test.cpp - vantorell-batch mask on small tables: the masks, the salt, the counts,
// and outputs that are never half written.
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <data_etl_engine/cleaner/foreign_key_anonymizer.hpp>
#include <vantorell_reconciler/dpdp_synthetic_masker.hpp>

#include "vantorell_batch/batch_test_support.hpp"

namespace vantorell_test {
namespace {

using data_etl_engine::cleaner::referential_pseudonym;
using testing::HasSubstr;

// Runs the batch program's mask on files in the test's folder or on standard input, and checks the
// masked table, the summary on standard error, the exit status and what is left on disk. Expected
// masks are computed with mask_record and referential_pseudonym, not typed in, so the command must
// agree with the library for the same salt, value and domain. batch() supplies the test salt
// unless a call passes its own second argument. The later tests turn to failures, where an earlier
// output must survive and no temporary file may remain.
const std::string CLIENTS =
    "id,name,pan,aadhaar,mobile,email\r\n"
    "CL-8921,\"Tata Steel, Pune\",ABCDE1234F,1234 5678 9012,9811223344,a@tata.in\r\n"
    "CL-8922,Infosys,,12345,98,b@infosys.in\r\n";

class BatchMaskTest : public BatchTest {};

TEST_F(BatchMaskTest, MasksAsTheRecordMaskerDoes) {
  const std::string clients = write("clients.csv", CLIENTS);
  const ProgramRun run = batch({"mask", clients, "--pan", "pan", "--aadhaar", "aadhaar", "--phone",
                                "mobile", "--id", "id", "--drop", "email"});
  ASSERT_EQ(0, run.exit_status) << run.err;
  // The first row is well formed in all its masked columns, so mask_record can give its masks. The
  // second argument is the domain, and the command takes the same one from the file name
  // clients.csv.
  const vantorell_reconciler::MaskedRecord first = vantorell_reconciler::mask_record(
      "s3cret", "clients", "CL-8921", "ABCDE1234F", "1234 5678 9012", "9811223344");
  // The second row holds the edge cases. Its empty pan stays empty, and 12345 is too short for an
  // Aadhaar number and becomes a pseudonym in the AADHAAR domain. The two-digit mobile keeps the
  // fixed prefix but shows no digits. The dropped email is missing from the header and from both
  // rows.
  const std::string expected =
      "id,name,pan,aadhaar,mobile\r\n" + first.master_id + ",\"Tata Steel, Pune\"," +
      first.masked_pan + "," + first.masked_aadhaar + "," + first.masked_phone + "\r\n" +
      referential_pseudonym("s3cret", "CL-8922", "clients") + ",Infosys,," +
      referential_pseudonym("s3cret", "12345", "AADHAAR") + ",+91-XXXXX-\r\n";
  EXPECT_EQ(expected, run.out);
  // The pan counts leave out the empty cell, which is reported by itself. The two aadhaar cells
  // are split by the kind of mask they got.
  EXPECT_EQ(
      "mask: 2 rows in, 2 rows out; \"id\" 2 masked (2 distinct values, 2 distinct pseudonyms); "
      "\"pan\" 1 masked (1 distinct values, 1 distinct pseudonyms), 1 empty left empty; "
      "\"aadhaar\" 2 masked: 1 to their last four digits, 1 to pseudonyms (1 distinct values, 1 "
      "distinct pseudonyms); \"mobile\" 2 masked; dropped \"email\"\n",
      run.err);
}

TEST_F(BatchMaskTest, ForeignKeysStillJoinTheirPrimaryKeys) {
  const std::string clients = write("clients.csv", "id,name\nCL-1,Tata\nCL-2,Wipro\n");
  const std::string orders = write("orders.tsv", "order\tcustomer_id\nO-1\tCL-2\nO-2\tCL-1\n");
  const ProgramRun masked_clients = batch({"mask", clients, "--id", "id", "-q"});
  // A pseudonym depends on the domain as well as the value, and a bare --id takes the domain from
  // the file's name. customer_id=clients puts the foreign key into the domain of clients.csv;
  // without it the two columns would no longer match.
  const ProgramRun masked_orders =
      batch({"mask", orders, "--id", "customer_id=clients", "-q", "-o", folder_ + "/o.tsv"});
  ASSERT_EQ(0, masked_clients.exit_status) << masked_clients.err;
  ASSERT_EQ(0, masked_orders.exit_status) << masked_orders.err;
  const std::string cl1 = referential_pseudonym("s3cret", "CL-1", "clients");
  const std::string cl2 = referential_pseudonym("s3cret", "CL-2", "clients");
  EXPECT_EQ("id,name\r\n" + cl1 + ",Tata\r\n" + cl2 + ",Wipro\r\n", masked_clients.out);
  // Row O-1 refers to CL-2 and so must carry the second client's pseudonym. A tab-separated output
  // ends its lines in LF, unlike the CRLF of CSV.
  EXPECT_EQ("order\tcustomer_id\nO-1\t" + cl2 + "\nO-2\t" + cl1 + "\n", read(folder_ + "/o.tsv"));
  EXPECT_EQ("", masked_orders.out);
  EXPECT_EQ("", masked_orders.err);
}

TEST_F(BatchMaskTest, SaltFromTheEnvironmentOrAFileAndAWarningUnderTheDefault) {
  const std::string clients = write("clients.csv", "pan\nABCDE1234F\n");
  // The empty second argument replaces the test salt, so the run falls back on the built-in one.
  // It still succeeds, with a warning.
  const ProgramRun by_default = batch({"mask", clients, "--pan", "pan"}, {});
  ASSERT_EQ(0, by_default.exit_status);
  EXPECT_THAT(by_default.err, HasSubstr("warning: masking under the built-in default salt"));
  EXPECT_THAT(by_default.out,
              HasSubstr(referential_pseudonym(vantorell_reconciler::DEFAULT_MASK_SALT, "ABCDE1234F",
                                              "PAN_MASK")));

  // Only the first line is the salt, without its line ending: both the CR and the LF must go, or
  // the pseudonym would differ from the one computed below. batch() passes its usual salt here
  // too, so this also shows that the file takes precedence.
  const std::string salt_file = write("salt", "from-file\r\nsecond line\n");
  const ProgramRun from_file = batch({"mask", clients, "--pan", "pan", "--salt-file", salt_file});
  ASSERT_EQ(0, from_file.exit_status) << from_file.err;
  EXPECT_THAT(from_file.out,
              HasSubstr(referential_pseudonym("from-file", "ABCDE1234F", "PAN_MASK")));
  EXPECT_THAT(from_file.err, Not(HasSubstr("warning")));

  // Only columns whose masks come from the salt make the default worth a warning.
  const std::string contacts = write(
      "contacts.csv", "id,pan,aadhaar,mobile,email\nC-1,ABCDE1234F,12345,9811223344,a@b.in\n");
  struct Case {
    std::vector<std::string> options;
    bool warns;
  };
  // Dropping a column or masking a phone number uses no salt. The pan, aadhaar and id columns do,
  // and each has a case of its own.
  const Case cases[] = {{{"--drop", "email"}, false},
                        {{"--phone", "mobile", "--drop", "email"}, false},
                        {{"--pan", "pan"}, true},
                        {{"--aadhaar", "aadhaar"}, true},
                        {{"--id", "id", "--drop", "email"}, true}};
  for (const Case& c : cases) {
    // -q silences the summary but not the warning, so the search below can find it in a quiet run.
    std::vector<std::string> args = {"mask", contacts, "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::PrintToString(c.options));
    const ProgramRun run = batch(args, {});
    ASSERT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ(c.warns, run.err.find("default salt") != std::string::npos) << run.err;
  }

  // An empty first line is an error even though text follows: the second line is not taken
  // instead, and nothing is masked under the default salt.
  const std::string empty_salt = write("empty", "\nsecret on the second line\n");
  const ProgramRun refused = batch({"mask", clients, "--pan", "pan", "--salt-file", empty_salt});
  EXPECT_EQ(1, refused.exit_status);
  EXPECT_EQ(empty_salt + ":1: the salt file's first line is empty; write the salt there\n",
            refused.err);
  EXPECT_EQ("", refused.out);
}

TEST_F(BatchMaskTest, SameOutputForAnyNumberOfThreads) {
  // Enough rows for many batches, with quoted cells, repeats and empty values.
  std::string text = "id,pan,note\n";
  // The ids repeat after 45000, so the last 15000 rows reuse earlier ones, far from their first
  // use. Every seventh pan is empty: 8572 of the 60000 rows, from i = 0 to 59995 + 2, which leaves
  // 51428 to mask. The other rows still reach all 999 pan values.
  for (int i = 0; i < 60000; ++i) {
    text += "C-" + std::to_string(i % 45000) + "," +
            (i % 7 == 0 ? "" : "PAN" + std::to_string(i % 999)) + ",\"note, " + std::to_string(i) +
            "\"\n";
  }
  const std::string path = write("many.csv", text);
  // --threads is accepted before the command as well as after its other options.
  const ProgramRun one = batch({"--threads", "1", "mask", path, "--id", "id", "--pan", "pan"});
  const ProgramRun eight = batch({"mask", path, "--id", "id", "--pan", "pan", "--threads", "8"});
  ASSERT_EQ(0, one.exit_status) << one.err;
  ASSERT_EQ(0, eight.exit_status) << eight.err;
  EXPECT_EQ(one.out, eight.out);
  // The summary must agree too, so a value met by several threads still counts as one distinct
  // value.
  EXPECT_EQ(one.err, eight.err);
  EXPECT_THAT(one.err, HasSubstr("\"id\" 60000 masked (45000 distinct values, 45000 distinct "
                                 "pseudonyms); \"pan\" 51428 masked (999 distinct values"));
}

TEST_F(BatchMaskTest, BadInputSaysWhereAndWritesNothing) {
  const std::string old_output = write("out.csv", "the earlier output\n");
  // The name has to be free before a folder can take it, since mkdir fails on a name that exists.
  write("folder.csv", "");
  ::unlink((folder_ + "/folder.csv").c_str());
  ::mkdir((folder_ + "/folder.csv").c_str(), 0755);
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"legacy.csv",
       "id,name\n1,ok\n2,Caf\xE9\n",
       {"--id", "id"},
       "legacy.csv:3: column \"name\": not valid UTF-8 (the byte 0xE9); the file may be in a "
       "legacy code page such as Windows-1252: save it as UTF-8"},
      {"short.csv",
       "id,name\n1,a\n2\n",
       {"--id", "id"},
       "short.csv:3: 1 cell where the header has 2 columns"},
      {"quote.csv",
       "id,name\n1,\"open\n2,b\n",
       {"--id", "id"},
       "quote.csv:2: column \"name\": a quoted cell is never closed: its opening quote has no "
       "partner"},
      {"empty.csv", "", {"--id", "id"}, "empty.csv: the file is empty: a header line was expected"},
      {"lacks.csv",
       "id,name\n1,a\n",
       {"--pan", "PAN"},
       "lacks.csv: --pan \"PAN\": no column \"PAN\"; the header has \"id\", \"name\""},
      {"twice.csv",
       "id,id\n1,2\n",
       {"--id", "id"},
       "twice.csv: --id \"id\": the header holds \"id\" twice (columns 1 and 2); name the column "
       "by its number instead"},
      {"csv_in.tsv",
       "id,name\n1,a\n",
       {"--id", "id"},
       "csv_in.tsv:1: the header is one column that holds \",\": the file looks separated by "
       "\",\", not by tabs"},
      {"tsv_in.CSV",
       "id\tname\n1\ta\n",
       {"--id", "id"},
       "tsv_in.CSV:1: the header is one column that holds tabs: the file looks separated by "
       "tabs, not by \",\""},
      {"two_roles.csv",
       "id,pan\n1,a\n",
       {"--id", "id", "--pan", "1"},
       "two_roles.csv: column \"id\" is named by both --pan and --id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.text);
    // All cases share one output path, so its old text must survive each failed run for the next
    // check to pass.
    std::vector<std::string> args = {"mask", path, "-o", old_output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun run = batch(args);
    EXPECT_EQ(1, run.exit_status);
    EXPECT_EQ(folder_ + "/" + c.message + "\n", run.err);
    EXPECT_EQ("the earlier output\n", read(old_output));
  }
  const ProgramRun missing = batch({"mask", folder_ + "/none.csv", "--id", "id"});
  EXPECT_EQ(1, missing.exit_status);
  EXPECT_EQ(folder_ + "/none.csv: cannot open: No such file or directory\n", missing.err);
  const ProgramRun directory = batch({"mask", folder_ + "/folder.csv", "--id", "id"});
  EXPECT_EQ(1, directory.exit_status);
  EXPECT_EQ(folder_ + "/folder.csv: is a folder, not a table\n", directory.err);
  // These are the nine case files, the earlier output and the folder. Any leftover temporary file
  // would make the list longer, and a new case must add its name here in sorted order.
  EXPECT_EQ((std::vector<std::string>{"csv_in.tsv", "empty.csv", "folder.csv", "lacks.csv",
                                      "legacy.csv", "out.csv", "quote.csv", "short.csv",
                                      "tsv_in.CSV", "twice.csv", "two_roles.csv"}),
            listing());
}

TEST_F(BatchMaskTest, AnOutputThatIsAnInputIsRefused) {
  const std::string clients = write("clients.csv", CLIENTS);
  const std::string linked = folder_ + "/linked.csv";
  // A hard link is a second name for the same file, so comparing paths would miss it; the refusal
  // has to recognise the file itself.
  ASSERT_EQ(0, ::link(clients.c_str(), linked.c_str()));
  for (const std::string& output : {clients, linked}) {
    const ProgramRun run = batch({"mask", clients, "--pan", "pan", "-o", output});
    EXPECT_EQ(1, run.exit_status);
    EXPECT_EQ(output + ": is also an input; write the output to another file\n", run.err);
  }
  EXPECT_EQ(CLIENTS, read(clients));
}

TEST_F(BatchMaskTest, AKilledRunLeavesTheEarlierOutputAndNoTemporary) {
  const std::string output = write("masked.csv", "the earlier output\n");
  std::string input = "id,pan\n";
  // 200000 rows give the run enough work to be stopped partway.
  for (int i = 0; i < 200000; ++i)
    input += "C-" + std::to_string(i) + ",P" + std::to_string(i) + "\n";
  // Standard input has no file name to take a domain from, so --id must name it.
  ASSERT_TRUE(run_and_kill({"mask", "-", "--id", "id=clients", "--pan", "pan", "-o", output}, input,
                           TEST_SALT));
  EXPECT_EQ("the earlier output\n", read(output));
  // Only the earlier output may be listed; a partly written file under another name would show up
  // here.
  EXPECT_EQ(std::vector<std::string>{"masked.csv"}, listing());
}

TEST_F(BatchMaskTest, CommandLineErrors) {
  const std::string clients = write("clients.csv", CLIENTS);
  // Besides the commented cases there are a thread count of zero, an option without its value, a
  // join without tables and an empty command line. Each must end with status 2, a message and no
  // output.
  const std::vector<std::vector<std::string>> cases = {
      {"mask", clients},                              // nothing to mask
      {"mask", "-", "--id", "id"},                    // standard input needs the prefix
      {"mask", clients, "--pan", "pan", "-d", ",,"},  // a delimiter of two characters
      {"mask", clients, "--pan", "pan", "-d", "\""},  // the quote cannot separate cells
      {"--threads", "0", "mask", clients, "--pan", "pan"},
      {"mask", clients, "--pan"},
      {"join"},
      {},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ProgramRun run = batch(args);
    EXPECT_EQ(2, run.exit_status);
    EXPECT_EQ("", run.out);
    EXPECT_NE("", run.err);
  }
}

TEST_F(BatchMaskTest, CellsATabSeparatedOutputCannotHoldAreAnError) {
  const std::string notes = write("notes.csv", "id,note\n1,ok\n2,\"two\nlines\"\n");
  const std::string output = folder_ + "/notes.tsv";
  const ProgramRun run = batch({"mask", notes, "--id", "id", "-o", output});
  EXPECT_EQ(1, run.exit_status);
  EXPECT_EQ(output + ": the row from " + notes +
                " line 3: column 2: a cell holding a tab or a line break cannot be written to a "
                "tab-separated file; write CSV instead\n",
            run.err);
  EXPECT_FALSE(exists(output));
}

TEST_F(BatchMaskTest, FullDiskIsAnErrorAndAClosedPipeEndsQuietly) {
  const std::string clients = write("clients.csv", CLIENTS);
  // Every write to /dev/full fails for lack of space. The output is only a few short lines, so the
  // failure must be noticed even if it appears only when buffered text is flushed at the end.
  const ProgramRun full =
      batch({"mask", clients, "--pan", "pan"}, TEST_SALT, OutputTarget::dev_full);
  EXPECT_EQ(1, full.exit_status);
  EXPECT_EQ("standard output: cannot write: No space left on device\n", full.err);
  const ProgramRun closed =
      batch({"mask", clients, "--pan", "pan"}, TEST_SALT, OutputTarget::closed_pipe);
  // The run ends by the signal itself, not with an exit status, as usual for a program whose
  // reader has gone. If the program ignored SIGPIPE, the write would fail with an error instead
  // and this check would not hold.
  EXPECT_EQ(SIGPIPE, closed.signal);
  EXPECT_EQ("", closed.err);
}

}  // namespace
}  // namespace vantorell_test
