// xbrl_validator_test.cpp - the two substring checks and the verdicts.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vantorell_reconciler/xbrl_validator.hpp>

namespace vantorell_reconciler {
namespace {

// Runs small documents through validate_xbrl and compares the whole error list, in order, and the
// verdicts that go with it. The words are looked for anywhere in the text, in the plural and with
// their capital: CurrentAssets meets the asset check, while totalassets and Asset do not.
TEST(ValidateXbrlTest, Checks) {
  const std::string assets(MISSING_ASSETS);
  const std::string liabilities(MISSING_LIABILITIES);
  struct Case {
    std::string document;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"", {assets, liabilities}},
      {"<xbrl></xbrl>", {assets, liabilities}},
      {"<Liabilities/>", {assets}},
      {"<Assets/>", {liabilities}},
      {"<xbrl><TotalAssets>100</TotalAssets><TotalLiabilities>100</TotalLiabilities></xbrl>", {}},
      {"<xbrl><TotalAssets>1</TotalAssets><TotalLiabilities>2</TotalLiabilities></xbrl>", {}},
      {"<CurrentAssets/><OtherLiabilities/>", {}},
      {"plain text naming Assets and Liabilities", {}},
      {"<totalassets/><totalliabilities/>", {assets, liabilities}},
      {"Asset Liability", {assets, liabilities}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const XbrlValidation result = validate_xbrl(c.document);
    EXPECT_EQ("MCA21_AOC4_XBRL", result.filing_type);
    EXPECT_EQ(c.errors, result.errors);
    // Both flags must be true exactly when the expected error list is empty, so a single missing
    // word turns both false.
    EXPECT_EQ(c.errors.empty(), result.is_valid);
    EXPECT_EQ(c.errors.empty(), result.balance_reconciled);
  }
}

}  // namespace
}  // namespace vantorell_reconciler
