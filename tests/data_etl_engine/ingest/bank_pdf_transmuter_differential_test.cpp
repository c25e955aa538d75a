// bank_pdf_transmuter_differential_test.cpp - trimming from the ends and the ASCII
// categorisation against plain whole-text versions, on generated texts.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>
#include <vantorell_text/white_space.hpp>

namespace data_etl_engine::ingest {
namespace {

// Every code point read from the front; the text from the first that is not white space (or is
// ill-formed) to the end of the last such one.
std::string_view plain_trim(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = length;
  std::int32_t end = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      begin = std::min(begin, start);
      end = i;
    }
  }
  return begin < end
             ? text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin))
             : std::string_view{};
}

// The whole narration upper-cased by ICU, then the rules in order.
std::pair<std::string, std::string> plain_categorise(std::string_view narration) {
  std::u16string utf16(narration.size() + 1, u'\0');
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), static_cast<std::int32_t>(utf16.size()), &length,
                       narration.data(), static_cast<std::int32_t>(narration.size()), 0xFFFD,
                       nullptr, &status);
  std::u16string upper(static_cast<std::size_t>(length) * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  const std::int32_t upper_length = u_strToUpper(
      upper.data(), static_cast<std::int32_t>(upper.size()), utf16.data(), length, "", &status);
  upper.resize(static_cast<std::size_t>(upper_length));
  const auto has = [&upper](std::u16string_view keyword) {
    return upper.find(keyword) != upper.npos;
  };
  if (has(u"PAYTM") || has(u"SWIGGY") || has(u"ZOMATO"))
    return {"Swiggy/Food Delivery", "Staff Welfare & Refreshment"};
  if (has(u"AMAZON") || has(u"FLIPKART"))
    return {"Amazon Marketplace", "Office Supplies & Hardware"};
  if (has(u"SALARY") || has(u"PAYROLL")) return {"Employee Payroll", "Salaries & Wages Expense"};
  if (has(u"GST") || has(u"TAX"))
    return {"GST Portal Govt of India", "Statutory GST / Tax Outflow"};
  if (has(u"RENT")) return {"Office Landlord", "Rent Expense"};
  return {"General Vendor", "General Administrative Expense"};
}

// Texts of white space of both widths, characters that look like white space but are not,
// letters that upper-case into keywords (the long s, the dotless i), keyword pieces and
// ill-formed bytes.
std::string generated_text(std::mt19937_64& random) {
  static const std::vector<std::string_view> pieces = {" ",
                                                       "\t",
                                                       "\r",
                                                       "\v",
                                                       "\f",
                                                       "\n",
                                                       "\xC2\x85",
                                                       "\xC2\xA0",
                                                       "\xE2\x80\x83",
                                                       "\xE3\x80\x80",
                                                       "\xE1\xA0\x8E",
                                                       "\xE2\x80\x8B",
                                                       "\xEF\xBB\xBF",
                                                       "\x1C",
                                                       "a",
                                                       "Z",
                                                       "7",
                                                       "/",
                                                       "-",
                                                       "swig",
                                                       "gy",
                                                       "ZOM",
                                                       "ato",
                                                       "zom",
                                                       "amazon",
                                                       "Rent",
                                                       "gst",
                                                       "T",
                                                       "ax",
                                                       "payroll",
                                                       "aMaZoN",
                                                       "\xC5\xBF",
                                                       "\xC4\xB1",
                                                       "\xC3\x9F",
                                                       "\xFF",
                                                       "\xE2\x80",
                                                       "\x80",
                                                       "\xF0\x9F\x94",
                                                       "\xCE\xA3"};
  std::string text;
  const std::size_t count = random() % 24;  // long enough for the sixteen-byte steps
  for (std::size_t k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
  return text;
}

TEST(BankPdfTransmuterDifferentialTest, TrimmingAndCategorisingAgreeWithPlainVersions) {
  std::mt19937_64 random(20240401);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = generated_text(random);
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_EQ(plain_trim(text), vantorell_text::trim_white_space(text));
    ASSERT_EQ(plain_categorise(text), categorise_narration(text));
  }
}

// The amount rule read the plain way: commas deleted, the rest checked and read by from_chars.
double plain_amount(std::string_view text) {
  std::string number;
  for (const char c : text) {
    if (c != ',') number.push_back(c);
  }
  if (number.find_first_not_of("0123456789.") != std::string::npos ||
      std::count(number.begin(), number.end(), '.') > 1 ||
      number.find_first_of("0123456789") == std::string::npos) {
    return 0.0;
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    return number.find_first_of("123456789") < number.find('.') ? HUGE_VAL : 0.0;
  }
  return error == std::errc{} && end == number.data() + number.size() ? value : 0.0;
}

// Amounts of every length up to and past the digits and decimals a double holds exactly, with
// commas anywhere, leading zeros, and now and then a second point or another character.
TEST(BankPdfTransmuterDifferentialTest, AmountsAgreeWithPlainReading) {
  std::mt19937_64 random(20240402);
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    const std::size_t length = random() % 28;
    for (std::size_t k = 0; k < length; ++k) {
      const std::uint64_t pick = random() % 40;
      text.push_back(pick < 30   ? static_cast<char>('0' + pick % 10)
                     : pick < 36 ? ','
                     : pick < 39 ? '.'
                                 : 'x');
    }
    if (random() % 4 == 0) text.insert(0, std::string(random() % 8, '0'));
    SCOPED_TRACE(text);
    const double expected = plain_amount(text);
    const double actual = parse_amount(text);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(expected), std::bit_cast<std::uint64_t>(actual));
  }
}

}  // namespace
}  // namespace data_etl_engine::ingest
