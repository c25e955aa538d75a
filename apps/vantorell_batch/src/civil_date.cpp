// civil_date.cpp - the day-first forms, month names and ISO dates.
#include "civil_date.hpp"

#include <array>

namespace vantorell_batch {

namespace {

// The names stand in lower case because read_month_name lowers the input before comparing, and in
// calendar order because a name's index plus one is returned as the month.
constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, since it indexes the array directly; valid() tests the month
// before it calls this. February of 2024 gives 29, of 1900 gives 28.
int month_length(int year, int month) {
  static constexpr int LENGTHS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : LENGTHS[month - 1];
}

// Reads one to `most` digits at `pos`.
bool read_number(std::string_view text, std::size_t& pos, std::size_t most, int& value,
                 std::size_t& count) {
  // At most four digits are asked for by the callers, so the value cannot overflow an int.
  value = 0;
  count = 0;
  while (pos < text.size() && count < most && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  // A digit standing right after the ones read makes the number too long: with `most` at 2, "123"
  // reads 12, meets the 3 and fails. `pos` has moved by then, so a caller must give up rather than
  // retry from it.
  return count > 0 && (pos == text.size() || text[pos] < '0' || text[pos] > '9');
}

// A month name or its first three letters, in any case; 0 when it is neither.
int read_month_name(std::string_view text, std::size_t& pos) {
  // The whole run of letters is taken as one word, so "Janu" matches nothing instead of passing as
  // "Jan" with a letter left over. `pos` moves on a match and stays put otherwise.
  std::size_t end = pos;
  while (end < text.size() &&
         ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z'))) {
    ++end;
  }
  std::string word(text.substr(pos, end - pos));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::size_t m = 0; m < MONTH_NAMES.size(); ++m) {
    // The length test keeps an empty or one-letter word from matching as a prefix. "sept" is the
    // one four-letter short form taken, tied to index 8, September.
    if (word == MONTH_NAMES[m] || (word.size() == 3 && MONTH_NAMES[m].starts_with(word)) ||
        (m == 8 && word == "sept")) {
      pos = end;
      return static_cast<int>(m) + 1;
    }
  }
  return 0;
}

// The order of the tests matters: month_length runs after the month is known to be in range.
bool valid(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= month_length(year, month);
}

}  // namespace

bool read_civil_date(std::string_view text, CivilDate& date) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // The common forms, dd/mm/yy and dd/mm/yyyy (or with '-' or '.'), read at their places.
  if (text.size() == 8 || text.size() == 10) {
    const auto digit = [&text](std::size_t at) {
      return text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : -1;
    };
    // Both accepted lengths are at least 8, so places 2 and 5 exist.
    const char separator = text[2];
    bool digits =
        (separator == '/' || separator == '-' || separator == '.') && text[5] == separator;
    // Left unset on purpose of speed or not, the values are read below only if `digits` is still
    // true, and then the loop has filled the first `count` of them.
    int values[8];
    // Places 2 and 5 are left out as the separators. An eight-character date uses the first six
    // entries, a ten-character one all eight.
    constexpr std::size_t PLACES[] = {0, 1, 3, 4, 6, 7, 8, 9};
    const std::size_t count = text.size() == 8 ? 6 : 8;
    for (std::size_t i = 0; i < count && digits; ++i) {
      values[i] = digit(PLACES[i]);
      digits = values[i] >= 0;
    }
    // Text of the right length but another shape goes on to the general reading below: "1/1/2024"
    // has a digit at place 2, and "2024-01-15" does too.
    if (digits) {
      const int day = values[0] * 10 + values[1];
      const int month = values[2] * 10 + values[3];
      const int year = count == 6 ? 2000 + values[4] * 10 + values[5]
                                  : values[4] * 1000 + values[5] * 100 + values[6] * 10 + values[7];
      // The shape is settled here, so a day such as 31/02/2024 fails at once.
      if (!valid(year, month, day)) return false;
      date = {year, month, day};
      return true;
    }
  }
  std::size_t pos = 0;
  int first = 0;
  std::size_t first_digits = 0;
  // Up to four digits are read because the count decides the form: four mean a year and ISO, one
  // or two mean a day, and three are refused.
  if (!read_number(text, pos, 4, first, first_digits)) return false;
  if (pos >= text.size()) return false;
  const char separator = text[pos];

  // ISO: yyyy-mm-dd.
  if (first_digits == 4) {
    if (separator != '-') return false;
    ++pos;
    int month = 0;
    int day = 0;
    std::size_t digits = 0;
    // ISO needs exactly two digits for the month and the day, so 2024-1-5 is refused, whereas
    // 5/1/2024 passes below.
    if (!read_number(text, pos, 2, month, digits) || digits != 2) return false;
    if (pos >= text.size() || text[pos] != '-') return false;
    ++pos;
    if (!read_number(text, pos, 2, day, digits) || digits != 2 || pos != text.size()) return false;
    if (!valid(first, month, day)) return false;
    date = {first, month, day};
    return true;
  }
  if (first_digits > 2) return false;
  if (separator != '/' && separator != '-' && separator != '.' && separator != ' ') return false;
  ++pos;
  int month = 0;
  std::size_t digits = 0;
  if (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // A space goes with a month name and not with a numeric month: "15 Jan 2024" is read, "15 01
    // 2024" is not.
    if (separator == ' ') return false;
    if (!read_number(text, pos, 2, month, digits)) return false;
  } else {
    month = read_month_name(text, pos);
    if (month == 0) return false;
  }
  // The second separator must equal the first, so "15-Jan/2024" fails.
  if (pos >= text.size() || text[pos] != separator) return false;
  ++pos;
  int year = 0;
  if (!read_number(text, pos, 4, year, digits) || pos != text.size()) return false;
  // `digits` now holds the length of the year: "24" becomes 2024, four digits stand as written,
  // and one or three are refused.
  if (digits == 2) {
    year += 2000;
  } else if (digits != 4) {
    return false;
  }
  if (!valid(year, month, first)) return false;
  date = {year, month, first};
  return true;
}

std::string iso_date(const CivilDate& date) {
  std::string text = "0000-00-00";
  const auto digits = [&text](std::size_t at, int value, int count) {
    // Digits are written from the right, so short values keep the zeros of the template: month 3
    // leaves "03" at places 5 and 6.
    for (int i = count - 1; i >= 0; --i) {
      text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  digits(0, date.year, 4);
  digits(5, date.month, 2);
  digits(8, date.day, 2);
  return text;
}

}  // namespace vantorell_batch
