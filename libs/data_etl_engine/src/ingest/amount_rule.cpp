// amount_rule.cpp - statement amounts: commas deleted, digits with at most one point read as the
// nearest double, quickly where a double holds every digit exactly.
#include "ingest/amount_rule.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>

namespace data_etl_engine::ingest {

namespace detail {

namespace {

// The powers of ten that a double holds exactly.
constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Below 2^53, so a double holds every integer of this many digits.
constexpr std::size_t MOST_EXACT_DIGITS = 15;

}  // namespace

// With at most 15 digits, all of them (at most 22 after the point) make an integer a double holds
// exactly, the value is that integer divided by a power of ten a double also holds exactly, and
// one correctly rounded division gives the nearest double. A run with two points, or with no
// digit, is 0.0 by the rule.
QuickAmount read_quick_amount(std::string_view text) {
  constexpr std::size_t NO_POINT = std::numeric_limits<std::size_t>::max();
  std::uint64_t digits = 0;  // wraps harmlessly past 19 digits: such runs are not read here
  std::size_t digit_count = 0;
  std::size_t digits_before_point = NO_POINT;
  bool second_point = false;
  std::size_t length = 0;
  // Digits and commas, nearly every character, take no branch of their own: a comma only keeps
  // the digits as they are, and grouping puts commas at places no predictor learns.
  for (; length < text.size(); ++length) {
    const char c = text[length];
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c)) - unsigned{'0'};
    const bool is_digit = digit <= 9;
    if (!is_digit && c != ',') {
      if (c != '.') break;
      second_point |= digits_before_point != NO_POINT;
      digits_before_point = digit_count;
      continue;
    }
    digits = is_digit ? digits * 10 + digit : digits;
    digit_count += is_digit ? 1U : 0U;
  }
  QuickAmount amount{length, std::nullopt};
  if (second_point || digit_count == 0) {
    amount.value = 0.0;
  } else if (digit_count <= MOST_EXACT_DIGITS) {
    const std::size_t fraction_digits =
        digits_before_point == NO_POINT ? 0 : digit_count - digits_before_point;
    amount.value = static_cast<double>(digits) / EXACT_POWERS_OF_TEN[fraction_digits];
  }
  return amount;
}

}  // namespace detail

double parse_amount(std::string_view text) {
  const detail::QuickAmount quick = detail::read_quick_amount(text);
  // Any character but digits, commas and points makes the text no number.
  if (quick.length != text.size()) return 0.0;
  if (quick.value) return *quick.value;
  std::string number;
  number.reserve(text.size());
  bool seen_point = false;
  bool seen_digit = false;
  bool whole_part_nonzero = false;
  for (const char c : text) {
    if (c == ',') continue;
    if (c == '.') {
      if (seen_point) return 0.0;
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      seen_digit = true;
      if (!seen_point && c != '0') whole_part_nonzero = true;
    } else {
      return 0.0;
    }
    number.push_back(c);
  }
  if (!seen_digit) return 0.0;

  // from_chars rounds correctly and ignores the locale.
  double value = 0.0;
  const char* const end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (error == std::errc::result_out_of_range) {
    // Out of range is either past the largest double (its whole part is not zero) or nearer to
    // zero than to the smallest one.
    return whole_part_nonzero ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (error != std::errc{} || stop != end) return 0.0;
  return value;
}

}  // namespace data_etl_engine::ingest
