// cell_values_test.cpp - what the front ends read from cells: amounts as people write them,
// dates as banks and the portal write them, GSTINs, and columns found by their names.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "civil_date.hpp"
#include "column_roles.hpp"
#include "gstin.hpp"
#include "money_text.hpp"

namespace vantorell_batch {
namespace {

// Checks how cell text becomes amounts, dates, GSTIN results and column positions, and how amounts
// are written back as text. Most tests walk a table of cells and expected results, with a trace
// naming the cell that failed. Two tests instead compare many generated values with what
// std::to_chars and std::from_chars give for the same number. The column tests share one ROLES
// table and go from parsed choices to found columns, checking the error texts along the way.
TEST(ReadMoneyTest, AmountsAsPeopleWriteThem) {
  struct Case {
    std::string_view cell;
    std::int64_t paise;
    bool blank;
  };
  // Commas may follow the Indian or the Western grouping. A half paisa goes to the even neighbour:
  // 0.125 is 12.5 paise and gives 12, 0.135 is 13.5 and gives 14, while 0.1251 is past the half
  // and gives 13. Empty cells and a lone hyphen are read successfully as zero, so only the blank
  // flag tells them from a written zero such as -0.00.
  const Case cases[] = {
      {"1,23,456.78", 12345678, false},
      {"123,456.78", 12345678, false},
      {"₹1,240.00", 124000, false},
      {"Rs. 500", 50000, false},
      {"rs500/-", 50000, false},
      {"INR 12,34,567", 123456700, false},
      {"-45.5", -4550, false},
      {"-1,23,456.78", -12345678, false},
      {"-0.00", 0, false},
      {"(1,240.00)", -124000, false},
      {"₹-2.25", -225, false},
      {"-₹2.25", -225, false},
      {"  7  ", 700, false},
      {"\xC2\xA0"
       "8.10",
       810, false},
      {".5", 50, false},
      {"0.125", 12, false},
      {"0.135", 14, false},
      {"0.1251", 13, false},
      {"", 0, true},
      {"   ", 0, true},
      {"-", 0, true},
      {"00012", 1200, false},
      {"12,34,567.5", 123456750, false},
      {"999999999999999", 99999999999999900, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cell));
    Money money;
    std::string why;
    ASSERT_TRUE(read_money(c.cell, money, why)) << why;
    EXPECT_EQ(c.paise, money.paise);
    EXPECT_EQ(c.blank, money.blank);
  }
  Money exact;
  std::string why;
  ASSERT_TRUE(read_money("1,23,456.78", exact, why));
  EXPECT_EQ(123456.78, exact.rupees);
  ASSERT_TRUE(read_money("-0.00", exact, why));
  // Zero and negative zero compare equal, so only the sign bit can show that the minus was
  // dropped.
  EXPECT_FALSE(std::signbit(exact.rupees));
}

// A refused cell must also leave a reason in why. Commas have to fit one grouping all through:
// 12,34 ends in a group of two, and 12,345,67.00 mixes group sizes. A point needs digits after it,
// so "5." is refused although ".5" is read.
TEST(ReadMoneyTest, AnythingElseIsNoAmount) {
  for (const std::string_view cell :
       {"1,2,3", "12,34",   "1,000,00", "1.2.3",  "abc",    "nan",          "inf",          "12 34",
        "5.",    ".",       "--5",      "₹",      "1e5",    "12,345,67.00", "1,23,45,6789", "(5",
        "5 Dr",  "1.234,5", "1,,000",   "-1,2,3", "-12,34", "-5.",          "-1.2.3"}) {
    SCOPED_TRACE(std::string(cell));
    Money money;
    std::string why;
    EXPECT_FALSE(read_money(cell, money, why));
    EXPECT_FALSE(why.empty());
  }
  Money money;
  std::string why;
  // These rupees come to 1234567890123456700 paise, which a signed 64-bit integer could still
  // hold, so the reader's limit lies below the overflow point.
  EXPECT_FALSE(read_money("12345678901234567", money, why));
  EXPECT_EQ("is too large an amount", why);
}

TEST(IndianRupeesTest, GroupsTheLastThreeDigitsThenPairs) {
  EXPECT_EQ("₹0.00", indian_rupees(0.0));
  EXPECT_EQ("₹999.50", indian_rupees(999.5));
  EXPECT_EQ("₹1,240.00", indian_rupees(1240.0));
  EXPECT_EQ("₹1,23,456.00", indian_rupees(123456.0));
  // The last three digits, 789, form one group and the rest go in pairs from the right: 56, 34,
  // 12.
  EXPECT_EQ("₹12,34,56,789.10", indian_rupees(123456789.1));
  EXPECT_EQ("-₹1,240.00", indian_rupees(-1240.0));
  // A tenth of a paisa rounds to zero, and the minus sign must go with it.
  EXPECT_EQ("₹0.00", indian_rupees(-0.001));
  // indian_paise and plain_paise take whole paise, not rupees: 100000005 paise are 1000000 rupees
  // and 5 paise.
  EXPECT_EQ("-₹10,00,000.05", indian_paise(-100000005));
  EXPECT_EQ("1240.50", plain_amount(1240.5));
  EXPECT_EQ("-0.05", plain_paise(-5));
}

// printf's "%.2f" (as std::to_chars writes it), with a negative zero written as zero.
std::string two_decimals(double value) {
  // Fixed notation writes every digit before the point, 301 of them for 1e300, so the buffer has
  // to be this long. to_chars adds no terminating null, hence the string is built from the end
  // pointer.
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  const std::string out(text, written.ptr);
  return out == "-0.00" ? "0.00" : out;
}

// Amounts as the reconciliation makes them (sums and differences of paise, so a few units of the
// last place off a paisa), exact ties (odd eighths), and the ends of the ranges.
TEST(PlainAmountTest, WritesWhatPrintfWrites) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(20240601);
  std::vector<double> values = {0.0,   -0.0,   0.125,         0.375,  2.675,   1.005,
                                0.5,   0.495,  -0.005,        1e13,   9.99e12, 1e16,
                                1e300, 5e-324, 123456789.125, -0.625, -2.5e-3};
  for (int i = 0; i < 200000; ++i) {
    const double scale = std::pow(10.0, static_cast<double>(random() % 14));
    // The shift leaves 53 random bits and ldexp turns them into a fraction from 0 up to but not
    // including 1. Scaled and floored, that is a whole number of paise below the scale, which runs
    // from 1 to 1e13 so that short and long amounts both occur.
    const double paise = std::floor(std::ldexp(static_cast<double>(random() >> 11), -53) * scale);
    double value = paise / 100.0;
    switch (random() % 4) {
      case 0:
        // The next double upwards, one unit in the last place away.
        value = std::nextafter(value, 1e300);
        break;
      case 1:
        // Adding and taking away the same amount can leave a small rounding error, as a chain of
        // sums does.
        value = (value + 0.1) - 0.1;
        break;
      // Eighths are exact in binary, so these are true ties: 3/8 of a rupee is 37.5 paise, exactly
      // between 37 and 38.
      case 2:
        // A whole number of rupees and an odd number of eighths: a tie between two paise.
        value = std::floor(value) + static_cast<double>(1 + 2 * (random() % 4)) / 8.0;
        break;
      default:
        break;
    }
    values.push_back(random() % 2 == 0 ? value : -value);
  }
  for (const double value : values) {
    // Hexfloat shows the exact double, where ordinary decimal output would hide a difference in
    // the last place.
    ASSERT_EQ(two_decimals(value), plain_amount(value)) << std::hexfloat << value;
  }
}

// The double an amount reads as is the one from_chars finds in its digits.
TEST(ReadMoneyTest, RupeesAreTheNearestDouble) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    std::string digits = std::to_string(random() % 10000000000000000ULL);
    // Cutting the digits to a random length makes short amounts as common as long ones; without it
    // nearly all would have fifteen or sixteen digits.
    digits.resize(1 + random() % digits.size());
    // The remainder is below both the digit count and 6, so there are at most five decimals and at
    // least one digit before the point. Digits 12345 with two decimals become 123.45.
    const std::size_t decimals = random() % std::min<std::size_t>(digits.size(), 6);
    std::string cell = digits.substr(0, digits.size() - decimals);
    if (decimals > 0) {
      cell += '.';
      cell.append(digits, digits.size() - decimals);
    }
    if (cell.front() == '.') continue;
    Money money;
    std::string why;
    ASSERT_TRUE(read_money(cell, money, why)) << cell << ": " << why;
    double expected = 0.0;
    std::from_chars(cell.data(), cell.data() + cell.size(), expected);
    ASSERT_EQ(expected, money.rupees) << cell;
    // With more than two decimals the paise would be rounded and no longer equal the digits, so
    // only the rupees are compared then.
    if (decimals <= 2) {
      // Paise are the digits themselves, with the decimals filled out to two.
      std::int64_t paise = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), paise);
      // Digits 1234 with one decimal stand for 123.4, so one pass gives 12340 paise; without
      // decimals two passes multiply by 100. Sixteen digits with two zeros added still fit in 64
      // bits.
      for (std::size_t d = decimals; d < 2; ++d) paise *= 10;
      ASSERT_EQ(paise, money.paise) << cell;
    }
  }
}

TEST(CheckGstinTest, LengthStateCodeAndCheckCharacter) {
  // The check character of 27AAPFU0939F1Z is V: a published worked example.
  EXPECT_EQ('V', gstin_check_character("27AAPFU0939F1Z"));
  EXPECT_EQ(GstinFlag::valid, check_gstin("27AAPFU0939F1ZV").flag);
  struct Case {
    std::string_view gstin;
    GstinFlag flag;
    std::string_view problem;
  };
  // Characters are counted, not bytes, and positions start at 1. The length is judged before the
  // letters: the case of 14 characters ending in an accented letter has both faults and reports
  // only its length. Small letters are refused, not turned into capitals.
  const Case cases[] = {
      {"", GstinFlag::blank, "no GSTIN"},
      {"URP", GstinFlag::unregistered, "URP: an unregistered supplier"},
      {"27AAPFU0939F1Z", GstinFlag::malformed, "invalid GSTIN: 14 characters where a GSTIN has 15"},
      {"27aapfu0939f1zv", GstinFlag::malformed,
       "invalid GSTIN: character 3 is not a digit or capital letter"},
      // Fifteen characters in sixteen bytes: the length is right, the letter is not.
      {"27AAPFU0939F1Z\u00c9", GstinFlag::malformed,
       "invalid GSTIN: character 15 is not a digit or capital letter"},
      {"27AAPFU0939F1\u00c9", GstinFlag::malformed,
       "invalid GSTIN: 14 characters where a GSTIN has 15"},
      {"40AAPFU0939F1ZV", GstinFlag::malformed, "invalid GSTIN: 40 is no state code"},
      {"27AAPFU0939F1Z5", GstinFlag::malformed,
       "invalid GSTIN: the check character is 5, where these 14 characters give V"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gstin));
    const GstinCheck check = check_gstin(c.gstin);
    EXPECT_EQ(c.flag, check.flag);
    EXPECT_EQ(c.problem, check.problem);
  }
}

TEST(ReadCivilDateTest, DayFirstFormsAndIso) {
  struct Case {
    std::string_view text;
    std::string_view iso;  // empty: not a date
  };
  // A two-digit year such as 24 is read as 2024, but three digits are refused. Both separators
  // must be the same, ISO dates need their leading zeros, and a time after the date makes the cell
  // no date. The day must exist in its month: 29 February passes for 2024 and fails for 2023.
  const Case cases[] = {
      {"15/01/2024", "2024-01-15"},
      {"15/01/24", "2024-01-15"},
      {"5-1-2024", "2024-01-05"},
      {"15.01.2024", "2024-01-15"},
      {"15 Jan 2024", "2024-01-15"},
      {"15-Jan-24", "2024-01-15"},
      {"15-JAN-2024", "2024-01-15"},
      {"1 September 2023", "2023-09-01"},
      {"29/02/2024", "2024-02-29"},
      {"2024-01-15", "2024-01-15"},
      {" 15/01/2024 ", "2024-01-15"},
      {"29/02/2023", ""},
      {"31/04/2024", ""},
      {"15/13/2024", ""},
      {"15/01/202", ""},
      {"15/01-2024", ""},
      {"15 Jann 2024", ""},
      {"2024-1-15", ""},
      {"Opening Balance", ""},
      {"15/01/2024 10:30", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    CivilDate date;
    const bool read = read_civil_date(c.text, date);
    EXPECT_EQ(!c.iso.empty(), read);
    if (read) {
      EXPECT_EQ(c.iso, iso_date(date));
    }
  }
}

// The order is the order of preference, and the error for a missing column lists the names in this
// same order.
constexpr std::string_view DATE_NAMES[] = {"Transaction Date", "Date", "Value Date"};
constexpr std::string_view AMOUNT_NAMES[] = {"Withdrawal Amount (INR )"};
// A role's place in this table is its index in RoleColumns and in ColumnChoice: 0 is the date, 1
// the debit.
const ColumnRole ROLES[] = {{"date", "date", DATE_NAMES, true},
                            {"debit", "debit", AMOUNT_NAMES, false}};

TEST(FindRoleColumnsTest, KnownNamesInOrderOfPreferenceCaseAndSpacingIgnored) {
  // Two columns could be the date. "Date" stands before "Value Date" in DATE_NAMES, so column 1
  // wins although column 0 comes first in the header.
  const std::vector<std::string_view> header = {"Value Date", "DATE", "withdrawal amount (inr)"};
  RoleColumns columns;
  std::string error;
  ASSERT_TRUE(find_role_columns(header, ROLES, {}, columns, error)) << error;
  EXPECT_EQ(1U, columns[0]);
  EXPECT_EQ(2U, columns[1]);
  EXPECT_EQ("date \"DATE\", debit \"withdrawal amount (inr)\"",
            describe_role_columns(header, ROLES, columns));

  // A choice by name or number wins over the known names.
  std::vector<ColumnChoice> choices;
  // The doubled space and small letters must still match "Value Date".
  const std::vector<std::string> values = {"date=value  date"};
  ASSERT_TRUE(parse_column_choices(values, ROLES, choices, error)) << error;
  ASSERT_TRUE(find_role_columns(header, ROLES, choices, columns, error)) << error;
  EXPECT_EQ(0U, columns[0]);
  // Numbers in a choice count from 1 while RoleColumns counts from 0, so "3" gives 2. A number
  // picks its column whatever the header calls it.
  choices = {{0, "3"}, {1, "1"}};
  ASSERT_TRUE(find_role_columns(header, ROLES, choices, columns, error)) << error;
  EXPECT_EQ(2U, columns[0]);
  EXPECT_EQ(0U, columns[1]);
}

TEST(FindRoleColumnsTest, FaultsNameTheRoleAndTheWayOut) {
  RoleColumns columns;
  std::string error;
  const std::vector<std::string_view> no_date = {"Narration", "Debit"};
  EXPECT_FALSE(find_role_columns(no_date, ROLES, {}, columns, error));
  EXPECT_EQ(
      "no column for the date: the header names none of \"Transaction Date\", \"Date\" or "
      "\"Value Date\"; the header has \"Narration\", \"Debit\"; name it with --column date=NAME",
      error);
  // With case ignored both cells are the same name, and the finder reports that instead of taking
  // the first one.
  const std::vector<std::string_view> twice = {"Date", "date"};
  EXPECT_FALSE(find_role_columns(twice, ROLES, {}, columns, error));
  EXPECT_NE(std::string::npos, error.find("twice (columns 1 and 2)"));
  std::vector<ColumnChoice> choices;
  const std::vector<std::string> unknown_role = {"payee=Name"};
  EXPECT_FALSE(parse_column_choices(unknown_role, ROLES, choices, error));
  EXPECT_EQ("--column payee=Name: no role payee; the roles are date, debit", error);
  // The choice parses, since the role exists. The clash shows only in find_role_columns, where the
  // date takes the same "Date" column by its known name.
  const std::vector<std::string> same_column = {"debit=Date"};
  ASSERT_TRUE(parse_column_choices(same_column, ROLES, choices, error));
  const std::vector<std::string_view> header = {"Date", "Amount"};
  EXPECT_FALSE(find_role_columns(header, ROLES, choices, columns, error));
  EXPECT_NE(std::string::npos, error.find("would hold both the date and the debit"));
}

}  // namespace
}  // namespace vantorell_batch
