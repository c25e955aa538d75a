// bank_command_test.cpp - the bank command run as a user runs it: the path option.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace {

using ::testing::HasSubstr;
using vantorell_test::colour_off;
using vantorell_test::run_program;

// Takes the report of a bare bank run as the reference, then repeats the run with each spelling of
// the path option and expects identical output. Neither a file that does not exist nor an empty
// one may change the report or raise an error.
TEST(BankCommandTest, PathIsAcceptedAndNotRead) {
  const auto plain = run_program({"bank"}, colour_off());
  // Both checks are asserted, because a failed reference run would make the comparisons below
  // meaningless.
  ASSERT_EQ(0, plain.exit_status);
  ASSERT_THAT(plain.out, HasSubstr("  - Transactions Extracted: 3\n"));
  const std::vector<std::vector<std::string>> cases = {
      {"bank", "--path", "does/not/exist ₹.txt"},
      {"bank", "-p", "statement.txt"},
      {"bank", "--path=my statement.pdf"},
      {"bank", "--path", "/dev/null"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = run_program(args, colour_off());
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(plain.out, run.out);
  }
}

}  // namespace
