// golden_output_test.cpp - each command's exact report, colour forced on and off.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace {

using vantorell_test::colour_forced;
using vantorell_test::colour_off;
using vantorell_test::expect_golden;
using vantorell_test::run_program;

struct GoldenCase {
  std::string golden;  // file stem under tests/golden
  std::vector<std::string> args;
};

// Commands whose whole report is the same on every run.
const GoldenCase GOLDEN_CASES[] = {
    {"itc", {"itc"}},
    {"bank", {"bank"}},
    {"dpdp", {"dpdp"}},  // the built-in salt: the environment holds no VANTORELL_MASK_SALT
    {"dpdp_pan", {"dpdp", "--pan", "ab cdé 12"}},
    {"dedup", {"dedup"}},
    {"xbrl", {"xbrl"}},
    {"vacuum", {"vacuum"}},
    {"vacuum_path", {"vacuum", "--path", "does/not/exist ₹.db"}},
};

TEST(GoldenOutputTest, ReportsMatchByteForByte) {
  for (const GoldenCase& c : GOLDEN_CASES) {
    SCOPED_TRACE(c.golden);
    const auto plain = run_program(c.args, colour_off());
    EXPECT_EQ(0, plain.exit_status);
    EXPECT_EQ("", plain.err);
    expect_golden(c.golden + ".txt", plain.out);
    EXPECT_EQ(std::string::npos, plain.out.find('\x1b'));

    const auto coloured = run_program(c.args, colour_forced());
    EXPECT_EQ(0, coloured.exit_status);
    EXPECT_EQ("", coloured.err);
    expect_golden(c.golden + ".color.txt", coloured.out);
  }
}

// The join report prints the time its join took, which differs between runs. Its golden files
// hold "{elapsed_ms}" in place of those digits: the time a run prints must have two decimals and
// be at least 0.01, and is then put back as the placeholder so that every other byte is compared
// exactly. The digits for a fixed time are checked in process with an injected clock
// (vantorell_reconciler/join_command_test.cpp), against the same files.
constexpr std::string_view JOIN_TIMING_PREFIX = "\n  - Execution Speed: ";
constexpr std::string_view JOIN_TIMING_SUFFIX = " ms (Sub-Millisecond Hash Join)";
constexpr std::string_view ELAPSED_PLACEHOLDER = "{elapsed_ms}";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the time at the start of `line`: one or more digits, a point and two decimals;
// 0 when the line does not start that way.
std::size_t two_decimal_length(std::string_view line) {
  std::size_t whole = 0;
  while (whole < line.size() && is_digit(line[whole])) ++whole;
  if (whole == 0 || line.size() < whole + 3 || line[whole] != '.' || !is_digit(line[whole + 1]) ||
      !is_digit(line[whole + 2])) {
    return 0;
  }
  return whole + 3;
}

// The report with the time that follows `prefix` (and is followed by `suffix`) checked for its
// shape and replaced by the placeholder.
std::string with_timing_placeholder(std::string report,
                                    std::string_view prefix = JOIN_TIMING_PREFIX,
                                    std::string_view suffix = JOIN_TIMING_SUFFIX) {
  const std::size_t line = report.find(prefix);
  if (line == std::string::npos) {
    ADD_FAILURE() << "no timing line in\n" << report;
    return report;
  }
  const std::size_t start = line + prefix.size();
  const std::size_t end = report.find('\n', start);
  const std::string_view rest =
      std::string_view(report).substr(start, end == std::string::npos ? end : end - start);
  const std::size_t length = two_decimal_length(rest);
  if (length == 0 || rest.substr(length) != suffix) {
    ADD_FAILURE() << "timing line of the wrong shape: " << rest;
    return report;
  }
  const std::string time(rest.substr(0, length));
  EXPECT_GE(std::stod(time), 0.01) << rest;
  report.replace(start, length, ELAPSED_PLACEHOLDER);
  return report;
}

TEST(GoldenOutputTest, JoinReportMatchesApartFromTheMeasuredTime) {
  const auto plain = run_program({"join"}, colour_off());
  EXPECT_EQ(0, plain.exit_status);
  EXPECT_EQ("", plain.err);
  EXPECT_EQ(std::string::npos, plain.out.find('\x1b'));
  expect_golden("join.txt", with_timing_placeholder(plain.out));

  const auto coloured = run_program({"join"}, colour_forced());
  EXPECT_EQ(0, coloured.exit_status);
  EXPECT_EQ("", coloured.err);
  expect_golden("join.color.txt", with_timing_placeholder(coloured.out));
}

// The audit demonstration times its join too: section 3 holds the same placeholder.
constexpr std::string_view DEMO_TIMING_PREFIX = "\n   - Joined 1 rows in ";
constexpr std::string_view DEMO_TIMING_SUFFIX = "ms (0% Excel freeze)";

TEST(GoldenOutputTest, DemonstrationMatchesApartFromTheMeasuredTime) {
  // A run without a subcommand is the demonstration.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"demo"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : "demo");
    const auto plain = run_program(args, colour_off());
    EXPECT_EQ(0, plain.exit_status);
    EXPECT_EQ("", plain.err);
    EXPECT_EQ(std::string::npos, plain.out.find('\x1b'));
    expect_golden("demo.txt",
                  with_timing_placeholder(plain.out, DEMO_TIMING_PREFIX, DEMO_TIMING_SUFFIX));
    const auto coloured = run_program(args, colour_forced());
    EXPECT_EQ(0, coloured.exit_status);
    EXPECT_EQ("", coloured.err);
    expect_golden("demo.color.txt",
                  with_timing_placeholder(coloured.out, DEMO_TIMING_PREFIX, DEMO_TIMING_SUFFIX));
  }
}

// The masked PAN of section 4 is a pseudonym under the salt setting, so it follows the salt and
// nothing else.
TEST(GoldenOutputTest, DemonstrationPseudonymFollowsTheSalt) {
  const auto masked_pan = [](const std::map<std::string, std::string>& environment) {
    const std::string out = run_program({"demo"}, environment).out;
    const std::string label = "   - Masked PAN: ";
    const std::size_t at = out.find(label);
    return at == std::string::npos ? std::string() : out.substr(at + label.size(), 21);
  };
  const std::string built_in = masked_pan(colour_off());
  ASSERT_EQ(21u, built_in.size());
  EXPECT_EQ("PAN_MASK_", built_in.substr(0, 9));
  EXPECT_EQ(std::string::npos, built_in.find_first_not_of("0123456789abcdef", 9)) << built_in;
  EXPECT_EQ(built_in, masked_pan(colour_off()));
  const std::string salted = masked_pan({{"NO_COLOR", "1"}, {"VANTORELL_MASK_SALT", "x"}});
  EXPECT_EQ("PAN_MASK_", salted.substr(0, 9));
  EXPECT_NE(built_in, salted);
}

}  // namespace
