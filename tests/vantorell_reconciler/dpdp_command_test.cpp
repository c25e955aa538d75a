// dpdp_command_test.cpp - the dpdp report for unusual PANs and under an operator's salt.
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "commands.hpp"
#include "console.hpp"

namespace vantorell_reconciler {
namespace {

std::string run_dpdp(std::string pan, bool colouring,
                     std::optional<std::string> salt = std::nullopt) {
  std::ostringstream out;
  Console console(out, [colouring] { return colouring; });
  const Invocation args{std::move(pan),
                        [salt](std::string_view name) -> std::optional<std::string> {
                          if (name == "VANTORELL_MASK_SALT") {
                            return salt;
                          }
                          return std::nullopt;
                        }};
  EXPECT_TRUE(run_dpdp_command(args, console).is_ok());
  return out.str();
}

TEST(DpdpCommandTest, PanIsPrintedVerbatimAndMaskedAsGiven) {
  const std::string pan = "ab cdé 12";
  EXPECT_EQ(
      "🛡️ [DPDP ACT 2023 & GDPR SYNTHETIC DATA GENERATOR (RF6/FA6)]\n"
      "  - Raw PAN Provided: ab cdé 12\n"
      "  - Masked PAN: PAN_MASK_f3f68b65cc79\n"
      "  - Masked Aadhaar: XXXX-XXXX-3490\n"
      "  - Masked Phone: +91-XXXXX-3344\n"
      "  - Referential Master ID: clients_7177928d4e18\n"
      "  - Synthetic Credit Score: 650 (Real Distribution)\n"
      "  - Synthetic Balance: ₹10400.00\n",
      run_dpdp(pan, false));
  EXPECT_EQ(
      "\x1b[1;93m🛡️ [DPDP ACT 2023 & GDPR SYNTHETIC DATA GENERATOR (RF6/FA6)]\x1b[0m\n"
      "  - Raw PAN Provided: \x1b[31mab cdé 12\x1b[0m\n"
      "  - Masked PAN: \x1b[32mPAN_MASK_f3f68b65cc79\x1b[0m\n"
      "  - Masked Aadhaar: \x1b[32mXXXX-XXXX-3490\x1b[0m\n"
      "  - Masked Phone: \x1b[32m+91-XXXXX-3344\x1b[0m\n"
      "  - Referential Master ID: \x1b[36mclients_7177928d4e18\x1b[0m\n"
      "  - Synthetic Credit Score: 650 (Real Distribution)\n"
      "  - Synthetic Balance: ₹10400.00\n",
      run_dpdp(pan, true));
}

TEST(DpdpCommandTest, EmptyPanIsAccepted) {
  const std::string report = run_dpdp("", false);
  EXPECT_NE(std::string::npos, report.find("  - Raw PAN Provided: \n"));
  EXPECT_NE(std::string::npos, report.find("  - Masked PAN: PAN_MASK_b8ccd8a70ed0\n"));
}

TEST(DpdpCommandTest, OperatorSaltChangesPseudonymsAndIsNeverPrinted) {
  const std::string salt = "operator-salt-7";
  const std::string report = run_dpdp("ABCDE1234F", true, salt);
  EXPECT_NE(std::string::npos, report.find("PAN_MASK_fb11d0d56037"));
  EXPECT_NE(std::string::npos, report.find("clients_177906ffa96f"));
  EXPECT_EQ(std::string::npos, report.find(salt));

  // An empty setting is no setting: the built-in salt applies.
  EXPECT_EQ(run_dpdp("ABCDE1234F", true), run_dpdp("ABCDE1234F", true, ""));
}

}  // namespace
}  // namespace vantorell_reconciler
