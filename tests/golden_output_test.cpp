// golden_output_test.cpp - each command's exact report, colour forced on and off.
#include <cstddef>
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

std::string with_timing_placeholder(std::string report) {
  const std::size_t line = report.find(JOIN_TIMING_PREFIX);
  if (line == std::string::npos) {
    ADD_FAILURE() << "no timing line in\n" << report;
    return report;
  }
  const std::size_t start = line + JOIN_TIMING_PREFIX.size();
  const std::size_t end = report.find('\n', start);
  const std::string_view rest =
      std::string_view(report).substr(start, end == std::string::npos ? end : end - start);
  const std::size_t length = two_decimal_length(rest);
  if (length == 0 || rest.substr(length) != JOIN_TIMING_SUFFIX) {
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

}  // namespace
