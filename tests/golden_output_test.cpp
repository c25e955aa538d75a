// golden_output_test.cpp - each command's exact report, colour forced on and off.
#include <string>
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
    {"dpdp", {"dpdp"}},  // the built-in salt: the environment holds no VANTORELL_MASK_SALT
    {"dpdp_pan", {"dpdp", "--pan", "ab cdé 12"}},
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

}  // namespace
