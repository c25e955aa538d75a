// dpdp_command_test.cpp - the dpdp command run as a user runs it: the PAN option, the masking
// salt setting, and help.
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vantorell_test::colour_off;
using vantorell_test::run_program;

// Runs the program with the dpdp command and checks its exit status, error output and report
// lines. The runs start from the colour_off environment, to which colour_off_with_salt adds the
// salt variable, so the expected lines can be written without escape sequences.
std::map<std::string, std::string> colour_off_with_salt(const std::string& salt) {
  std::map<std::string, std::string> environment = colour_off();
  environment["VANTORELL_MASK_SALT"] = salt;
  return environment;
}

// The forms --pan, -p and --pan= must lead to the same two lines, and without the option
// ABCDE1234F is used. The lower-case PAN has a pseudonym of its own, which shows that letter case
// is kept.
TEST(DpdpCommandTest, PanReachesTheReportVerbatim) {
  struct Case {
    std::vector<std::string> args;
    std::string raw_line;
    std::string masked_line;
  };
  const Case cases[] = {
      {{"dpdp"}, "ABCDE1234F", "PAN_MASK_38229fb3b752"},
      {{"dpdp", "--pan", "ab cdé 12"}, "ab cdé 12", "PAN_MASK_f3f68b65cc79"},
      {{"dpdp", "-p", "ab cdé 12"}, "ab cdé 12", "PAN_MASK_f3f68b65cc79"},
      {{"dpdp", "--pan=ab cdé 12"}, "ab cdé 12", "PAN_MASK_f3f68b65cc79"},
      {{"dpdp", "--pan", "abcde1234f"}, "abcde1234f", "PAN_MASK_6cda04b966ed"},
      // An empty PAN is accepted; its pseudonym digests the salt alone.
      {{"dpdp", "--pan", ""}, "", "PAN_MASK_b8ccd8a70ed0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = run_program(c.args, colour_off());
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ("", run.err);
    // The text starts and ends with a line feed, so both lines must be complete and next to each
    // other. With an empty PAN the raw line ends right after the colon and its space.
    EXPECT_THAT(run.out, HasSubstr("\n  - Raw PAN Provided: " + c.raw_line +
                                   "\n"
                                   "  - Masked PAN: " +
                                   c.masked_line + "\n"));
  }
}

TEST(DpdpCommandTest, OperatorSaltChangesPseudonymsAndIsNeverPrinted) {
  const std::string salt = "operator-salt-7";
  const auto run = run_program({"dpdp"}, colour_off_with_salt(salt));
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ("", run.err);
  // Under the built-in salt the same PAN gives PAN_MASK_38229fb3b752, so a run that ignored the
  // variable would fail here.
  EXPECT_THAT(run.out, HasSubstr("  - Masked PAN: PAN_MASK_fb11d0d56037\n"));
  EXPECT_THAT(run.out, HasSubstr("  - Referential Master ID: clients_177906ffa96f\n"));
  // The masks that take no salt, and the figures, stay as they are.
  EXPECT_THAT(run.out, HasSubstr("  - Masked Aadhaar: XXXX-XXXX-3490\n"));
  EXPECT_THAT(run.out, HasSubstr("  - Synthetic Balance: ₹10400.00\n"));
  // Error output is already required to be empty, so this search of the report covers the rest of
  // what the run prints.
  EXPECT_THAT(run.out, Not(HasSubstr(salt)));
}

TEST(DpdpCommandTest, EmptyOrInvalidSaltFallsBackToTheBuiltInOne) {
  const auto unset = run_program({"dpdp"}, colour_off());
  // The output of this run is the yardstick for the loop below, so the test stops here if the run
  // failed.
  ASSERT_EQ(0, unset.exit_status);
  EXPECT_THAT(unset.out, HasSubstr("  - Masked PAN: PAN_MASK_38229fb3b752\n"));
  // The byte 0xFF never occurs in valid UTF-8, which makes the second salt invalid text.
  for (const std::string salt : {"", "salt\xff"}) {
    SCOPED_TRACE(::testing::PrintToString(salt));
    const auto run = run_program({"dpdp"}, colour_off_with_salt(salt));
    EXPECT_EQ(0, run.exit_status);
    // Comparing whole outputs covers every pseudonym in the report, not just that of the PAN.
    EXPECT_EQ(unset.out, run.out);
  }
}

}  // namespace
