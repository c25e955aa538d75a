// xbrl_command.cpp - the xbrl report: the pre-filing verdict on a built-in balance sheet.
#include <string_view>

#include <vantorell_reconciler/xbrl_validator.hpp>

#include "commands.hpp"

namespace vantorell_reconciler {

namespace {

// Runs the validator on a fixed balance sheet and prints its findings through the console: a
// banner, the filing type, then two verdicts in green or red. The document is a constant, so the
// invocation's arguments play no part. The exit status is the console's own and does not depend on
// the verdict printed.
constexpr std::string_view XBRL_BANNER =
    "🏛️ [GOVERNMENT MCA21 / SEBI XBRL VALIDATOR (FA16/RF12)]";

// Holds both words validate_xbrl searches for, Assets in the first tag and Liabilities in the
// second.
constexpr std::string_view SAMPLE_XBRL_DOCUMENT =
    "<xbrl><TotalAssets>85000000</TotalAssets>"
    "<TotalEquityAndLiabilities>85000000</TotalEquityAndLiabilities></xbrl>";

}  // namespace

CommandStatus run_xbrl_command(const Invocation& /*args*/, Console& console) {
  console.banner(XBRL_BANNER, Colour::bright_blue);
  const XbrlValidation result = validate_xbrl(SAMPLE_XBRL_DOCUMENT);
  console.detail("Filing Type", styled(result.filing_type, Colour::cyan));
  console.detail("Pre-Filing Validation",
                 result.is_valid ? styled("100% VALID (Ready to Upload)", Colour::green)
                                 : styled("FAILED", Colour::red));
  console.detail("Balance Sheet Reconciled", result.balance_reconciled
                                                 ? styled("YES", Colour::green)
                                                 : styled("NO", Colour::red));
  return console.status();
}

}  // namespace vantorell_reconciler
