// hostile_input_test.cpp - the built program under arguments, environments and outputs chosen to
// break it: each ends in a report, a command-line error with status 2 or "Error: ..." with
// status 1, never a crash, a hang or a partial report with status 0.
#include <csignal>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vantorell_text/utf8.hpp>

#include "cli.hpp"
#include "support/run_program.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantorell_test::colour_forced;
using vantorell_test::colour_off;
using vantorell_test::listed_subcommands;
using vantorell_test::OutputTarget;
using vantorell_test::run_program;

// Linux passes no single argument or environment string longer than 32 pages, terminator included.
constexpr std::size_t LONGEST_ARGUMENT = 32 * 4096 - 1;

// A path of `characters` characters, a quarter of them two bytes long.
std::string long_path(std::size_t characters) {
  std::string path;
  for (std::size_t i = 0; i < characters; ++i) path += i % 4 == 3 ? "é" : (i % 50 == 0 ? "/" : "d");
  return path;
}

TEST(HostileInputTest, LongestArgumentsReachTheReportWhole) {
  const std::string path = long_path(100'000);
  ASSERT_LT(path.size(), LONGEST_ARGUMENT);
  const std::string longest(LONGEST_ARGUMENT, 'p');
  struct Case {
    std::vector<std::string> args;
    std::string expected_line;
  };
  const Case cases[] = {
      {{"vacuum", "--path", path}, "  - Database: " + path + "\n"},
      {{"vacuum", "-p", longest}, "  - Database: " + longest + "\n"},
      {{"dpdp", "--pan", longest}, "  - Raw PAN Provided: " + longest + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1] + " of " + std::to_string(c.args[2].size()) +
                 " bytes");
    const auto run = run_program(c.args, colour_off());
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ("", run.err);
    EXPECT_THAT(run.out, HasSubstr(c.expected_line));
  }
}

// The bank command accepts a path and never reads it: any path gives the built-in report.
TEST(HostileInputTest, BankPathOfAnyLengthIsNotRead) {
  const auto plain = run_program({"bank"}, colour_off());
  ASSERT_EQ(0, plain.exit_status);
  for (const std::string& path :
       {long_path(100'000), std::string(LONGEST_ARGUMENT, '/'), std::string("\x01\x1b[2J")}) {
    SCOPED_TRACE(path.size());
    const auto run = run_program({"bank", "--path", path}, colour_off());
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ(plain.out, run.out);
    EXPECT_EQ("", run.err);
  }
}

TEST(HostileInputTest, LongArgumentsThatAreErrorsSayNothingOnStandardOutput) {
  const std::string longest(LONGEST_ARGUMENT, 'x');
  // A megabyte of arguments in all: as many of the longest as the megabyte holds.
  std::vector<std::string> megabyte = {"itc"};
  for (std::size_t total = 0; total < (1U << 20U); total += longest.size() + 1) {
    megabyte.push_back(longest);
  }
  const std::vector<std::vector<std::string>> cases = {
      {longest},                             // an unknown subcommand of 128 KiB
      {"vacuum", "--" + longest.substr(2)},  // an unknown option of 128 KiB
      {"vacuum", "-p", longest, "b"},        // a stray value after a long path
      megabyte,
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    const auto run = run_program(args, colour_off());
    EXPECT_EQ(2, run.exit_status);
    EXPECT_EQ("", run.out);
    EXPECT_NE("", run.err);
    EXPECT_TRUE(vantorell_text::is_valid_utf8(run.err));
  }
}

// Longer single arguments never reach the program (the system refuses to start it), so a
// megabyte in one argument goes through the entry function in process.
TEST(HostileInputTest, MegabyteArgumentInProcess) {
  using namespace vantorell_reconciler;
  const std::string megabyte(1U << 20U, 'm');
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string expected_out;
  };
  const Case cases[] = {
      {{"vantorell-reconciler", "vacuum", "--path", megabyte}, 0, "  - Database: " + megabyte},
      {{"vantorell-reconciler", "dpdp", "--pan=" + megabyte},
       0,
       "  - Raw PAN Provided: " + megabyte},
      {{"vantorell-reconciler", megabyte}, 2, ""},
      {{"vantorell-reconciler", "vacuum", "--path", megabyte + "\xff"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1].substr(0, 16));
    std::ostringstream out;
    std::ostringstream err;
    StreamOutput out_text(out);
    StreamOutput err_text(err);
    ProcessIo io{out_text, err_text, [](std::string_view) { return std::optional<std::string>(); },
                 [] { return false; }, [] { return std::error_code{}; }};
    EXPECT_EQ(c.status, run_cli(c.args, io));
    if (c.status == 0) {
      EXPECT_THAT(out.str(), HasSubstr(c.expected_out));
      EXPECT_EQ("", err.str());
    } else {
      EXPECT_EQ("", out.str());
      EXPECT_NE("", err.str());
    }
  }
  // The system's own limit, for the record: such an argument never starts the program.
  EXPECT_THROW(run_program({"vacuum", "--path", megabyte}), std::runtime_error);
}

TEST(HostileInputTest, ControlCharactersAndIllFormedTextInValues) {
  const std::string controls = "\x01\x02\x1b[2J\x7f\t\r\x1b]0;title\x07";
  // A value of control characters is text: it is printed exactly as given.
  for (const auto& [args, line] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"dpdp", "--pan", controls}, "  - Raw PAN Provided: " + controls + "\n"},
           {{"vacuum", "--path", controls}, "  - Database: " + controls + "\n"}}) {
    SCOPED_TRACE(args.front());
    const auto run = run_program(args, colour_off());
    EXPECT_EQ(0, run.exit_status);
    EXPECT_THAT(run.out, HasSubstr(line));
  }
  // A value that is not valid UTF-8 is a command-line error, which does not echo it.
  for (const std::string& bad :
       {std::string("ABCDE\xff"), std::string("\xc3"), std::string("\xed\xa0\x80"),
        std::string("\xc0\xaf"), std::string("\x01\x1b\xfe")}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    const auto run = run_program({"dpdp", "--pan", bad}, colour_off());
    EXPECT_EQ(2, run.exit_status);
    EXPECT_EQ("", run.out);
    EXPECT_THAT(run.err, HasSubstr("not valid UTF-8"));
    EXPECT_TRUE(vantorell_text::is_valid_utf8(run.err));
  }
}

TEST(HostileInputTest, SettingsThatAreNotTextCountAsUnset) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::map<std::string, std::string> same_as;
  };
  const Case cases[] = {
      {{{"CLICOLOR_FORCE", "\xff"}}, {}},
      {{{"CLICOLOR_FORCE", "\xc3"}, {"NO_COLOR", "\xfe"}}, {}},
      {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "\xff"}}, colour_forced()},
      {{{"VANTORELL_MASK_SALT", "\xc3\x28"}}, {}},
      {{{"VANTORELL_MASK_SALT", ""}}, {}},
      {{{"VANTORELL_MASK_SALT", "\xed\xa0\x80"}, {"CLICOLOR_FORCE", "1"}}, colour_forced()},
  };
  for (const std::string& command : listed_subcommands()) {
    // These print a measured time, which differs between runs.
    if (command == "join" || command == "demo") continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(command + " " + ::testing::PrintToString(c.environment));
      const auto run = run_program({command}, c.environment);
      const auto reference = run_program({command}, c.same_as);
      EXPECT_EQ(0, run.exit_status);
      EXPECT_EQ(reference.out, run.out);
      EXPECT_EQ("", run.err);
    }
  }
}

TEST(HostileInputTest, LongSaltIsUsed) {
  const std::string salt(LONGEST_ARGUMENT - std::string("VANTORELL_MASK_SALT=").size(), 's');
  const auto salted = run_program({"dpdp"}, {{"VANTORELL_MASK_SALT", salt}});
  const auto unsalted = run_program({"dpdp"});
  EXPECT_EQ(0, salted.exit_status);
  EXPECT_NE(unsalted.out, salted.out);
  EXPECT_THAT(salted.out, ::testing::Not(HasSubstr("sss")));  // the salt is never printed
}

// Every subcommand, help and version, written where writing fails.
TEST(HostileInputTest, OutputThatCannotBeWritten) {
  std::vector<std::vector<std::string>> runs = {
      {}, {"--help"}, {"--version"}, {"help", "vacuum"}, {"vacuum", "--path", long_path(100'000)}};
  for (const std::string& command : listed_subcommands()) runs.push_back({command});
  for (const auto& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args).substr(0, 80));
    for (const OutputTarget target : {OutputTarget::dev_full, OutputTarget::closed}) {
      SCOPED_TRACE(target == OutputTarget::dev_full ? "full device" : "closed");
      const auto run = run_program(args, colour_forced(), target);
      EXPECT_EQ(1, run.exit_status);
      EXPECT_THAT(run.err, StartsWith("Error: "));
      EXPECT_EQ(run.err.find("Error: "), run.err.rfind("Error: ")) << "one report: " << run.err;
    }
    const auto piped = run_program(args, colour_forced(), OutputTarget::closed_pipe);
    EXPECT_EQ("", piped.err);
    EXPECT_NE(0, piped.exit_status);
    EXPECT_TRUE(piped.signal == SIGPIPE || piped.exit_status == 1);
  }
}

}  // namespace
