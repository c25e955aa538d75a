// money_text.cpp - reading amounts strictly and writing them plain or with Indian grouping.
#include "money_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vantorell_batch {

namespace {

constexpr std::string_view RUPEE_SIGN = "₹";
constexpr std::string_view NO_BREAK_SPACE = "\xC2\xA0";
// More integer digits than this would not fit in paise in 64 bits.
constexpr std::size_t MOST_INTEGER_DIGITS = 16;
// The longest number written out that is read at all.
constexpr std::size_t MOST_NUMBER_TEXT = 64;
// Digits that any integer below 10^15 has, all of them held exactly by a double.
constexpr std::size_t MOST_EXACT_DIGITS = 15;
constexpr double POWERS_OF_TEN[MOST_EXACT_DIGITS + 1] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// Amounts below this (ten lakh crore rupees) are written by the quick path of plain_amount: a
// hundred times any of them is a double no coarser than an eighth of a paisa.
constexpr double QUICK_AMOUNT_LIMIT = 1e13;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
  for (;;) {
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
      text.remove_prefix(1);
    } else if (text.starts_with(NO_BREAK_SPACE)) {
      text.remove_prefix(NO_BREAK_SPACE.size());
    } else {
      break;
    }
  }
  for (;;) {
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
      text.remove_suffix(1);
    } else if (text.ends_with(NO_BREAK_SPACE)) {
      text.remove_suffix(NO_BREAK_SPACE.size());
    } else {
      break;
    }
  }
  return text;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Drops a currency mark at the front: "₹", "INR", "Rs." or "Rs", in any case.
std::string_view drop_currency(std::string_view text) {
  if (text.starts_with(RUPEE_SIGN)) return trim(text.substr(RUPEE_SIGN.size()));
  if (starts_with_ignoring_case(text, "INR")) return trim(text.substr(3));
  if (starts_with_ignoring_case(text, "RS.")) return trim(text.substr(3));
  if (starts_with_ignoring_case(text, "RS")) return trim(text.substr(2));
  return text;
}

// Whether the integer part's commas group it as Indian (12,34,567) or western (1,234,567) writing
// does; an integer part without commas is always well grouped.
bool well_grouped(std::string_view integer) {
  if (integer.find(',') == std::string_view::npos) return true;
  std::size_t groups[64];
  std::size_t count = 0;
  std::size_t length = 0;
  for (const char c : integer) {
    if (c == ',') {
      if (count == 63) return false;
      groups[count++] = length;
      length = 0;
    } else {
      ++length;
    }
  }
  groups[count++] = length;
  if (groups[0] == 0 || groups[count - 1] != 3) return false;
  bool western = groups[0] <= 3;
  bool indian = groups[0] <= 2;
  for (std::size_t i = 1; i + 1 < count; ++i) {
    western = western && groups[i] == 3;
    indian = indian && groups[i] == 2;
  }
  return western || indian;
}

// The common amount read in one pass: an optional minus sign, digits and commas, then at most a
// point and one or two decimals, fifteen digits at most, nothing around them; the commas'
// grouping is checked as the digits are read, as well_grouped checks it. False for anything else,
// which the full reading below then takes (and, where it is no amount, explains).
bool read_plain_money(std::string_view text, Money& money) {
  // A minus sign before the digits, as negative balances are written.
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t size = text.size();
  if (size == 0 || size > 24 || !is_digit(text.front()) || !is_digit(text.back())) return false;
  const char* const s = text.data();
  std::uint64_t whole = 0;
  std::size_t i = 0;
  // The commas seen and where the last one is; the digits before the first, and whether the
  // groups between commas are all of three (western) or all of two (Indian).
  std::size_t commas = 0;
  std::size_t last_comma = 0;
  std::size_t first_group = 0;
  bool western = true;
  bool indian = true;
  for (; i < size; ++i) {
    const auto digit = static_cast<unsigned>(s[i] - '0');
    if (digit < 10) {
      whole = whole * 10 + digit;
      continue;
    }
    if (s[i] != ',') break;
    if (commas == 0) {
      first_group = i;
    } else {
      const std::size_t group = i - last_comma - 1;
      western = western && group == 3;
      indian = indian && group == 2;
    }
    ++commas;
    last_comma = i;
  }
  if (commas != 0 && (first_group == 0 || i - last_comma - 1 != 3 ||
                      !((western && first_group <= 3) || (indian && first_group <= 2)))) {
    return false;
  }
  std::size_t digits = i - commas;
  std::size_t decimals = 0;
  if (i < size) {
    if (s[i] != '.') return false;
    for (++i; i < size; ++i) {
      const auto digit = static_cast<unsigned>(s[i] - '0');
      if (digit >= 10) return false;
      whole = whole * 10 + digit;
      ++digits;
      ++decimals;
    }
  }
  if (digits > MOST_EXACT_DIGITS || decimals > 2) return false;
  // Both the digits as one integer and the power of ten are exact doubles, so their quotient is
  // the double nearest the written number.
  const double rupees = static_cast<double>(whole) / POWERS_OF_TEN[decimals];
  const auto paise = static_cast<std::int64_t>(whole) * (decimals == 0   ? 100
                                                         : decimals == 1 ? 10
                                                                         : 1);
  money.rupees = negative && whole != 0 ? -rupees : rupees;
  money.paise = negative ? -paise : paise;
  return true;
}

}  // namespace

bool read_money(std::string_view cell, Money& money, std::string& why) {
  money = Money{};
  if (cell.empty()) {
    money.blank = true;
    return true;
  }
  if (read_plain_money(cell, money)) return true;
  std::string_view text = trim(cell);
  if (text.empty() || text == "-") {
    money.blank = true;
    return true;
  }
  bool negative = false;
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    negative = true;
    text = trim(text.substr(1, text.size() - 2));
  }
  const auto take_sign = [&] {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
      if (text.front() == '-') negative = !negative;
      text = trim(text.substr(1));
      return true;
    }
    return false;
  };
  bool signed_once = take_sign();
  text = drop_currency(text);
  if (!signed_once) take_sign();
  if (text.ends_with("/-")) text = trim(text.substr(0, text.size() - 2));

  // What is left is the number itself: digits and commas, then at most one point and digits.
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  const std::string_view decimals =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // The digits without their commas, a point and the decimals: what from_chars reads.
  char digits[MOST_NUMBER_TEXT + 2];
  std::size_t digit_count = 0;
  if (text.size() > MOST_NUMBER_TEXT) {
    why = "is not an amount (too long)";
    return false;
  }
  for (const char c : integer) {
    if (is_digit(c)) {
      digits[digit_count++] = c;
    } else if (c != ',') {
      why = "is not an amount";
      return false;
    }
  }
  for (const char c : decimals) {
    if (!is_digit(c)) {
      why = "is not an amount";
      return false;
    }
  }
  const std::size_t integer_digits = digit_count;
  if ((integer_digits == 0 && decimals.empty()) ||
      (point != std::string_view::npos && decimals.empty())) {
    why = "is not an amount";
    return false;
  }
  if (!well_grouped(integer)) {
    why = "is not an amount: its commas group the digits neither as 1,23,456 nor as 123,456";
    return false;
  }
  std::size_t significant = 0;
  while (significant < integer_digits && digits[significant] == '0') ++significant;
  if (integer_digits - significant > MOST_INTEGER_DIGITS) {
    why = "is too large an amount";
    return false;
  }
  double value = 0.0;
  if (integer_digits - significant + decimals.size() <= MOST_EXACT_DIGITS) {
    // Both the digits as one integer and the power of ten are exact doubles, so their quotient
    // is the double nearest the written number, as from_chars would find it.
    std::uint64_t whole = 0;
    for (std::size_t i = significant; i < integer_digits; ++i) {
      whole = whole * 10 + static_cast<std::uint64_t>(digits[i] - '0');
    }
    for (const char c : decimals) whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
    value = static_cast<double>(whole) / POWERS_OF_TEN[decimals.size()];
  } else {
    digits[digit_count++] = '.';
    for (const char c : decimals) digits[digit_count++] = c;
    if (decimals.empty()) digits[digit_count++] = '0';
    const auto parsed = std::from_chars(digits, digits + digit_count, value);
    if (parsed.ec != std::errc{} || parsed.ptr != digits + digit_count) {
      why = "is not an amount";
      return false;
    }
  }

  // Paise from the digits themselves, so that no rounding of the double enters a comparison.
  std::int64_t paise = 0;
  for (std::size_t i = significant; i < integer_digits; ++i) paise = paise * 10 + (digits[i] - '0');
  const std::int64_t first = decimals.size() > 0 ? decimals[0] - '0' : 0;
  const std::int64_t second = decimals.size() > 1 ? decimals[1] - '0' : 0;
  paise = paise * 100 + first * 10 + second;
  if (decimals.size() > 2) {
    const std::string_view rest = decimals.substr(2);
    const bool above_half =
        rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
    const bool half = rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
    if (above_half || (half && paise % 2 == 1)) ++paise;
  }
  if (negative) {
    value = -value;
    paise = -paise;
  }
  money.rupees = value == 0.0 ? 0.0 : value;
  money.paise = paise;
  return true;
}

namespace {

// Paise as text with two decimals, no grouping, from the right of `end`; returns the start.
char* write_paise(std::uint64_t magnitude, bool negative, char* end) {
  char* at = end;
  *--at = static_cast<char>('0' + magnitude % 10);
  *--at = static_cast<char>('0' + magnitude / 10 % 10);
  *--at = '.';
  std::uint64_t rupees = magnitude / 100;
  do {
    *--at = static_cast<char>('0' + rupees % 10);
    rupees /= 10;
  } while (rupees > 0);
  if (negative) *--at = '-';
  return at;
}

// The paise that `magnitude` (at least half a rupee, below QUICK_AMOUNT_LIMIT) rounds to, as
// printf's "%.2f" rounds: its exact binary value to the nearest paisa, a tie to the even one.
std::uint64_t round_to_paise(double magnitude) {
  // A guess within a paisa and a bit of the answer, then the exact distance of the true product
  // from it: from half a rupee up, the product's lowest bit is no finer than that distance
  // needs, so the fused multiply-add loses nothing.
  auto paise = static_cast<std::uint64_t>(std::rint(magnitude * 100.0));
  const double off = std::fma(magnitude, 100.0, -static_cast<double>(paise));
  if (off > 0.5 || (off == 0.5 && paise % 2 == 1)) {
    ++paise;
  } else if (off < -0.5 || (off == -0.5 && paise % 2 == 1)) {
    --paise;
  }
  return paise;
}

}  // namespace

std::string plain_amount(double rupees) {
  const double magnitude = std::fabs(rupees);
  if (magnitude == 0.0) return "0.00";
  if (magnitude >= 0.5 && magnitude < QUICK_AMOUNT_LIMIT) {
    char quick[32];
    char* const end = quick + sizeof quick;
    return std::string(write_paise(round_to_paise(magnitude), rupees < 0, end), end);
  }
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, rupees, std::chars_format::fixed, 2);
  if (result.ec != std::errc{}) return "0.00";
  std::string text(buffer, result.ptr);
  if (text == "-0.00") return "0.00";
  return text;
}

std::string plain_paise(std::int64_t paise) {
  const bool negative = paise < 0;
  // Through the unsigned type, so that the most negative value has its magnitude too.
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(paise) + 1 : static_cast<std::uint64_t>(paise);
  // Written from the right into a buffer wide enough for any 64-bit amount.
  char buffer[32];
  char* const end = buffer + sizeof buffer;
  return std::string(write_paise(magnitude, negative, end), end);
}

namespace {

// "₹" and a plain amount ("1234.50", no sign) with its integer digits grouped the Indian way: the
// last three digits form one group, every two digits before them another.
std::string group_indian(std::string_view plain, bool negative) {
  const std::size_t point = plain.find('.');
  const std::string_view integer = plain.substr(0, point);
  std::string out(negative ? "-" : "");
  out += RUPEE_SIGN;
  const std::size_t size = integer.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (size > 3 && i > 0 && i <= size - 3 && (size - 3 - i) % 2 == 0) out += ',';
    out += integer[i];
  }
  out += plain.substr(point);
  return out;
}

}  // namespace

std::string indian_rupees(double rupees) {
  const std::string plain = plain_amount(std::fabs(rupees));
  return group_indian(plain, rupees < 0 && plain != "0.00");
}

std::string indian_paise(std::int64_t paise) {
  const std::string plain = plain_paise(paise);
  return plain.starts_with('-') ? group_indian(std::string_view(plain).substr(1), true)
                                : group_indian(plain, false);
}

}  // namespace vantorell_batch
