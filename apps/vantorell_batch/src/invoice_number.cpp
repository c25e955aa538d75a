// invoice_number.cpp - the financial year found and taken out, then the core.
#include "invoice_number.hpp"

#include <cstddef>

namespace vantorell_batch {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The digit run starting at `at`: its end.
std::size_t digit_run_end(std::string_view text, std::size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

int value_of(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// A financial year at `at`: a run of 4 or 2 digits, "-" or "/", a run of 2 or 4 digits, the
// second year the one after the first. Returns its end, or `at` when there is none.
std::size_t financial_year_at(std::string_view text, std::size_t at, int& year) {
  if (at > 0 && is_digit(text[at - 1])) return at;
  const std::size_t first_end = digit_run_end(text, at);
  const std::size_t first_length = first_end - at;
  if (first_length != 4 && first_length != 2) return at;
  if (first_end + 1 >= text.size() || (text[first_end] != '-' && text[first_end] != '/')) {
    return at;
  }
  const std::size_t second_end = digit_run_end(text, first_end + 1);
  const std::size_t second_length = second_end - first_end - 1;
  if (second_length != 4 && second_length != 2) return at;
  const int first = value_of(text.substr(at, first_length)) % 100;
  const int second = value_of(text.substr(first_end + 1, second_length)) % 100;
  if ((first + 1) % 100 != second) return at;
  year = first;
  return second_end;
}

}  // namespace

NormalisedNumber normalise_invoice_number(std::string_view number) {
  NormalisedNumber result;
  std::size_t at = 0;
  while (at < number.size()) {
    const char c = number[at];
    if (is_digit(c)) {
      int year = -1;
      const std::size_t after_year =
          result.financial_year < 0 ? financial_year_at(number, at, year) : at;
      if (after_year != at) {
        result.financial_year = year;
        at = after_year;
        continue;
      }
      const std::size_t end = digit_run_end(number, at);
      std::size_t first = at;
      while (first + 1 < end && number[first] == '0') ++first;
      result.core.append(number.substr(first, end - first));
      at = end;
      continue;
    }
    if (is_letter(c)) result.core += c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
    ++at;
  }
  return result;
}

}  // namespace vantorell_batch
