// cli_test.cpp - the entry function in process: dispatch, option values, error reports.
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli.hpp"

namespace vantorell_reconciler {
namespace {

using ::testing::HasSubstr;

// Calls run_cli inside the test process, with string streams in place of the real outputs and
// small lambdas in place of the environment, the terminal check and the last write error. run()
// serves the tests whose output works and returns status and both texts. The tests of failing
// output set up their own ProcessIo, either with a stream already marked bad or, through
// run_throwing(), with one whose writes throw.
struct InProcessRun {
  int status;
  std::string out;
  std::string err;
};

// Callers pass only what follows the program name, which is inserted here because run_cli expects
// it first; that is why args is taken by value. The lookup finds nothing, so no setting can
// override the terminal's answer.
InProcessRun run(std::vector<std::string> args, bool terminal = false,
                 std::error_code out_error = {}) {
  args.insert(args.begin(), "vantorell-reconciler");
  std::ostringstream out;
  std::ostringstream err;
  StreamOutput out_text(out);
  StreamOutput err_text(err);
  ProcessIo io{out_text, err_text, [](std::string_view) { return std::optional<std::string>(); },
               [terminal] { return terminal; }, [out_error] { return out_error; }};
  const int status = run_cli(args, io);
  return {status, out.str(), err.str()};
}

TEST(RunCliTest, ColourFollowsTheTerminalWhenNothingIsSet) {
  EXPECT_THAT(run({"xbrl"}, true).out, HasSubstr("\x1b[36mMCA21_AOC4_XBRL\x1b[0m"));
  EXPECT_THAT(run({"xbrl"}, false).out, HasSubstr("  - Filing Type: MCA21_AOC4_XBRL\n"));
}

TEST(RunCliTest, OptionDefaultsAndVerbatimValues) {
  EXPECT_THAT(run({"vacuum"}).out, HasSubstr("  - Database: local.db\n"));
  // The value is printed untouched: of the three spaces after the colon, one belongs to the label
  // and two to the value.
  EXPECT_THAT(run({"vacuum", "-p", "  Ünï db.sqlite  "}).out,
              HasSubstr("  - Database:   Ünï db.sqlite  \n"));
}

// A subcommand alone is read without the parser; it must mean what the parser makes of it.
TEST(RunCliTest, SubcommandAloneMeansItsDefaults) {
  // The second form has something after the subcommand, either the bare -- that ends the options
  // or the default spelled out. A default changed in the program must therefore be changed here as
  // well.
  const std::vector<std::vector<std::string>> pairs[] = {
      {{"itc"}, {"itc", "--"}},
      {{"bank"}, {"bank", "--path", "statement.txt"}},
      {{"dpdp"}, {"dpdp", "--pan", "ABCDE1234F"}},
      {{"dedup"}, {"dedup", "--"}},
      {{"xbrl"}, {"xbrl", "--"}},
      {{"vacuum"}, {"vacuum", "-p", "local.db"}},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0][0]);
    const InProcessRun plain = run(pair[0]);
    const InProcessRun parsed = run(pair[1]);
    EXPECT_EQ(0, plain.status);
    EXPECT_EQ(parsed.status, plain.status);
    EXPECT_EQ(parsed.out, plain.out);
    EXPECT_EQ("", plain.err);
  }
}

// Both ways of asking for a subcommand's help show its summary and, for the three that have an
// option, the option's flags, value name and default.
TEST(RunCliTest, HelpOfEverySubcommandShowsItsOptionAndDefault) {
  // Walks the program's own table, so a subcommand added there is tested without a change here.
  for (const CommandSpec& spec : command_table()) {
    const std::string name(spec.name);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{name, "--help"}, {"help", name}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      const InProcessRun result = run(args);
      EXPECT_EQ(0, result.status);
      EXPECT_EQ("", result.err);
      EXPECT_THAT(result.out, HasSubstr(std::string(spec.summary)));
      EXPECT_THAT(result.out, HasSubstr("Usage: vantorell-reconciler " + name));
      if (spec.option) {
        EXPECT_THAT(result.out, HasSubstr(std::string(spec.option->flags) + " " +
                                          std::string(spec.option->value_name) + "=" +
                                          std::string(spec.option->default_value)));
      }
    }
  }
}

TEST(RunCliTest, HelpOfHelp) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"help", "help"}, {"help", "--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const InProcessRun result = run(args);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.err);
    EXPECT_THAT(result.out, HasSubstr("Print this message or the help of the given subcommand(s)"));
    EXPECT_THAT(result.out, HasSubstr("Usage: vantorell-reconciler help"));
  }
}

TEST(RunCliTest, HandlerErrorReportsCauses) {
  std::ostringstream out;
  std::ostringstream err;
  // With badbit set, writes are dropped and no exception is raised, so the failure shows only in
  // the stream's state; the cause comes from the last lambda. The expected text calls message()
  // because its wording depends on the platform.
  out.setstate(std::ios_base::badbit);
  StreamOutput out_text(out);
  StreamOutput err_text(err);
  ProcessIo io{out_text, err_text, [](std::string_view) { return std::optional<std::string>(); },
               [] { return false; },
               [] { return std::make_error_code(std::errc::no_space_on_device); }};
  const std::vector<std::string> args = {"vantorell-reconciler", "itc"};
  EXPECT_EQ(1, run_cli(args, io));
  EXPECT_EQ("Error: cannot write the report to standard output\n\nCaused by:\n    " +
                std::make_error_code(std::errc::no_space_on_device).message() + "\n",
            err.str());
}

TEST(RunCliTest, BrokenPipeIsQuiet) {
  std::ostringstream out;
  std::ostringstream err;
  out.setstate(std::ios_base::badbit);
  StreamOutput out_text(out);
  StreamOutput err_text(err);
  ProcessIo io{out_text, err_text, [](std::string_view) { return std::optional<std::string>(); },
               [] { return false; }, [] { return std::make_error_code(std::errc::broken_pipe); }};
  const std::vector<std::string> args = {"vantorell-reconciler", "itc"};
  // The failure is the same as in the test above and still gives status 1, but a reader that
  // closed the pipe early, as head does, is no error to report.
  EXPECT_EQ(1, run_cli(args, io));
  EXPECT_EQ("", err.str());
}

TEST(RunCliTest, UsageErrorsWriteNothingToStandardOutput) {
  const InProcessRun result = run({"itc", "extra"});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ("", result.out);
  EXPECT_THAT(result.err, HasSubstr("extra"));
}

// A stream whose every write throws, as a handler's allocation does when memory runs out.
template <typename Exception>
class ThrowingBuffer : public std::streambuf {
 protected:
  // No buffer is ever set up, so single characters arrive here and blocks in xsputn; both throw,
  // whichever way the program writes.
  int_type overflow(int_type) override { throw Exception(); }
  std::streamsize xsputn(const char*, std::streamsize) override { throw Exception(); }
};

// ThrowingBuffer creates its exception without arguments, and std::length_error has no such
// constructor.
struct LengthError : std::length_error {
  LengthError() : std::length_error("text too long") {}
};

template <typename Exception>
InProcessRun run_throwing(const std::vector<std::string>& args) {
  ThrowingBuffer<Exception> buffer;
  std::ostream out(&buffer);
  // An ostream catches what its buffer throws and sets badbit; it rethrows the exception only if
  // badbit is in this mask. Without this line run_cli would see a failed write and not the
  // exception itself.
  out.exceptions(std::ios_base::badbit);
  std::ostringstream err;
  StreamOutput out_text(out);
  StreamOutput err_text(err);
  ProcessIo io{out_text, err_text, [](std::string_view) { return std::optional<std::string>(); },
               [] { return false; }, [] { return std::error_code{}; }};
  const int status = run_cli(args, io);
  return {status, "", err.str()};
}

TEST(RunCliTest, WhatAHandlerThrowsIsAHandlerError) {
  // One run goes through a subcommand's report and the other through the help text. These lists
  // include the program name, as run_throwing() does not add it. bad_alloc gets a fixed wording,
  // while LengthError is reported by its own text.
  const std::vector<std::string> runs[] = {{"vantorell-reconciler", "dedup"},
                                           {"vantorell-reconciler", "--help"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[1]);
    const InProcessRun exhausted = run_throwing<std::bad_alloc>(args);
    EXPECT_EQ(1, exhausted.status);
    EXPECT_EQ("Error: out of memory\n", exhausted.err);
    const InProcessRun too_long = run_throwing<LengthError>(args);
    EXPECT_EQ(1, too_long.status);
    EXPECT_EQ("Error: text too long\n", too_long.err);
  }
}

}  // namespace
}  // namespace vantorell_reconciler
