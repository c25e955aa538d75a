// end_to_end_test.cpp - the built program as a user runs it: statuses, streams, help, failures.
#include <csignal>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "version.hpp"

namespace {

using ::testing::HasSubstr;
using vantorell_test::colour_off;
using vantorell_test::OutputTarget;
using vantorell_test::run_program;

TEST(EndToEndTest, CommandLineErrorsGoToStandardErrorWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"audit"},                      // unknown subcommand
      {"itc", "xbrl"},                // a second subcommand
      {"itc", "--path", "x"},         // an option the subcommand does not have
      {"vacuum", "local.db"},         // a bare value
      {"bank", "statement.txt"},      // a bare value
      {"vacuum", "--path"},           // an option without its value
      {"dpdp", "--pan"},              // an option without its value
      {"vacuum", "--bogus"},          // an unknown option
      {"itc", "--version"},           // version is a top-level flag only
      {"--path", "x"},                // no top-level options but help and version
      {"help", "audit"},              // help for a subcommand that does not exist
      {"help", "itc", "xbrl"},        // help takes one name
      {"\xff"},                       // not valid UTF-8
      {"vacuum", "--path", "a\xc3"},  // a value that is not valid UTF-8
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = run_program(args, colour_off());
    EXPECT_EQ(2, run.exit_status);
    EXPECT_EQ("", run.out);
    EXPECT_NE("", run.err);
  }
}

TEST(EndToEndTest, VersionPrintsNameAndVersion) {
  for (const std::string flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    const auto run = run_program({flag});
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ("vantorell-reconciler " + std::string(vantorell_reconciler::PROGRAM_VERSION) + "\n",
              run.out);
    EXPECT_EQ("", run.err);
  }
}

TEST(EndToEndTest, TopLevelHelpListsSubcommandsInOrder) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
    SCOPED_TRACE(args.front());
    const auto run = run_program(args);
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ("", run.err);
    EXPECT_THAT(run.out, HasSubstr("Vantorell Data Reconciler & Privacy Guard - 3-Way GST 2B ITC "
                                   "Reconciler, Bank PDF Transmuter & DPDP Shield"));
    const std::vector<std::string> in_order = {
        "Run comprehensive audit demonstration across all 17 reconciler sub-engines",
        "Run 3-Way GST 2B vs Purchase Register ITC reconciliation",
        "Parse and categorize bank statement transactions from PDF text",
        "Fast 1,000,000-row Excel VLOOKUP in-memory hash join",
        "Anonymize and generate synthetic test records for DPDP Act 2023 compliance",
        "Fuzzy entity resolution and golden record deduplication",
        "Validate corporate MCA21 / SEBI XBRL balance sheet filings",
        "Optimize and vacuum SQLite database file",
        "help",
    };
    std::size_t at = 0;
    for (const std::string& text : in_order) {
      const std::size_t found = run.out.find(text, at);
      ASSERT_NE(std::string::npos, found) << text << " missing or out of order in\n" << run.out;
      at = found + text.size();
    }
  }
}

TEST(EndToEndTest, OptionValueForms) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"vacuum", "--path", "my db.sqlite"},
                                             {"vacuum", "-p", "my db.sqlite"},
                                             {"vacuum", "--path=my db.sqlite"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = run_program(args, colour_off());
    EXPECT_EQ(0, run.exit_status);
    EXPECT_THAT(run.out, HasSubstr("  - Database: my db.sqlite\n"));
  }
}

// The empty text after "=" is the option's value, as an empty argument after the flag is.
TEST(EndToEndTest, EmptyValueAfterEquals) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> same_as;
    std::string line;
  };
  const Case cases[] = {
      {{"dpdp", "--pan="}, {"dpdp", "-p", ""}, "  - Raw PAN Provided: \n"},
      {{"bank", "--path="}, {"bank"}, "  - Transactions Extracted: 3\n"},
      {{"vacuum", "--path="}, {"vacuum", "-p", ""}, "  - Database: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = run_program(c.args, colour_off());
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ("", run.err);
    EXPECT_THAT(run.out, HasSubstr(c.line));
    EXPECT_EQ(run_program(c.same_as, colour_off()).out, run.out);
  }
}

TEST(EndToEndTest, FullDeviceIsAnErrorWithStatusOne) {
  const auto run = run_program({"itc"}, colour_off(), OutputTarget::dev_full);
  EXPECT_EQ(1, run.exit_status);
  EXPECT_THAT(run.err, HasSubstr("Error: "));
  EXPECT_THAT(run.err, HasSubstr("Caused by:"));
  EXPECT_THAT(run.err, HasSubstr("No space left on device"));
}

TEST(EndToEndTest, ClosedStandardOutputIsAnErrorWithStatusOne) {
  const auto run = run_program({"itc"}, colour_off(), OutputTarget::closed);
  EXPECT_EQ(1, run.exit_status);
  EXPECT_THAT(run.err, HasSubstr("Error: "));
}

TEST(EndToEndTest, HelpToAFullDeviceIsAnError) {
  const auto run = run_program({"--help"}, colour_off(), OutputTarget::dev_full);
  EXPECT_EQ(1, run.exit_status);
  EXPECT_THAT(run.err, HasSubstr("Error: "));
}

TEST(EndToEndTest, ClosedPipeEndsQuietly) {
  const auto run = run_program({"itc"}, colour_off(), OutputTarget::closed_pipe);
  EXPECT_EQ("", run.err);
  EXPECT_NE(0, run.exit_status);  // killed by SIGPIPE, never a claim of success
  EXPECT_EQ(SIGPIPE, run.signal);
}

}  // namespace
