// xbrl_balance_sheet_test.cpp - exact amounts as XBRL writes them, and decimals inferred from
// precision.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xbrl_balance_sheet.hpp"

namespace vantorell_test {
namespace {

using vantorell_batch::DecimalAmount;

// Follows an amount from text to verdict: text is read into a DecimalAmount, the amount is printed
// exactly or rounded, and two amounts are compared under the rounding their facts imply.
// parse_decimal_amount returns whether it accepted the text and hands the amount back through its
// second argument. The last test builds its XbrlInstance in memory, so no XML is parsed here.
TEST(DecimalAmountTest, ReadsWhatAnXsDecimalMayBeAndNothingElse) {
  struct Case {
    std::string_view text;
    bool reads;
    std::string_view exact;  // format_exact_amount of what was read
  };
  const Case cases[] = {
      {"85000000", true, "85000000.00"},
      {" -1234.5 \n", true, "-1234.50"},
      {"+7", true, "7.00"},
      {".5", true, "0.50"},
      {"5.", true, "5.00"},
      {"0.0000000001", true, "0.0000000001"},
      {"1.00000000000000000000", true, "1.00"},
      {"999999999999999999.9999999999", true, "999999999999999999.9999999999"},
      {"-0", true, "0.00"},
      {"1000000000000000000", false, ""},  // nineteen digits before the point
      {"0.00000000001", false, ""},        // a digit beyond the tenth decimal
      {"1,00,000", false, ""},
      {"1e5", false, ""},
      {"", false, ""},
      {".", false, ""},
      {"-", false, ""},
      {"12 34", false, ""},
      {"INF", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DecimalAmount amount;
    // An amount is formatted only if its text was read. ASSERT ends the whole test, so cases after
    // a failing one are not tried.
    ASSERT_EQ(c.reads, vantorell_batch::parse_decimal_amount(c.text, amount));
    if (c.reads) {
      EXPECT_EQ(c.exact, vantorell_batch::format_exact_amount(amount));
    }
  }
}

TEST(DecimalAmountTest, TwoDecimalsRoundHalfToEven) {
  // A tie goes to the even last digit: 0.125 lies midway between 0.12 and 0.13 and gives 0.12,
  // while 0.375 gives 0.38. A negative that rounds to zero loses its sign, as -0.001 does.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0.125", "0.12"}, {"0.375", "0.38"}, {"-0.125", "-0.12"}, {"-0.001", "0.00"},
      {"2.5", "2.50"},   {"0.005", "0.00"}, {"0.015", "0.02"}};
  for (const auto& [text, two_decimals] : cases) {
    SCOPED_TRACE(text);
    DecimalAmount amount;
    ASSERT_TRUE(vantorell_batch::parse_decimal_amount(text, amount));
    EXPECT_EQ(two_decimals, vantorell_batch::format_decimal_amount(amount, 2));
  }
}

TEST(CheckBalanceSheetTest, PrecisionGivesDecimalsBySignificantDigits) {
  vantorell_batch::XbrlInstance instance;
  instance.contexts.push_back(
      {"I", false, vantorell_batch::XbrlContext::Period::instant, "2024-03-31", {}});
  vantorell_batch::XbrlUnit rupees;
  rupees.id = "INR";
  rupees.measures = {{std::string(vantorell_batch::ISO4217_NAMESPACE), "INR"}};
  instance.units.push_back(rupees);
  vantorell_batch::XbrlFact assets;
  assets.item = vantorell_batch::BalanceSheetItem::assets;
  assets.context_ref = "I";
  assets.unit_ref = "INR";
  assets.precision = "3";
  assets.value = "85000000";  // three significant digits: accurate to a lakh
  vantorell_batch::XbrlFact equity = assets;
  equity.item = vantorell_batch::BalanceSheetItem::equity_and_liabilities;
  equity.precision = "INF";
  // Eight digits less three significant ones give assets decimals of -5, so half of 100000 is
  // allowed; INF makes equity exact and adds nothing. The difference of 40000 is within 50000.
  equity.value = "85040000";
  instance.facts = {assets, equity};
  const vantorell_batch::BalanceSheetCheck check = vantorell_batch::check_balance_sheet(instance);
  ASSERT_EQ(1U, check.periods.size());
  EXPECT_EQ("-5, from precision 3", check.periods[0].assets->decimals);
  EXPECT_EQ("50000.00", vantorell_batch::format_exact_amount(*check.periods[0].allowed));
  EXPECT_TRUE(check.is_valid);
}

}  // namespace
}  // namespace vantorell_test
