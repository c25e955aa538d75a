// parse_amount_fuzz.cpp - the amount rule on any text, and on texts of digits, commas and points:
// never negative or not a number, blind to commas, and the nearest double of what remains.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>

#include "fuzz_support.hpp"

namespace {

using data_etl_engine::ingest::parse_amount;

double checked_amount(std::string_view text) {
  const double value = parse_amount(text);
  FUZZ_CHECK(!std::isnan(value) && value >= 0.0);
  FUZZ_CHECK(!std::isinf(value) || text.find_first_not_of("0123456789,.") == std::string::npos);
  return value;
}

}  // namespace

// An even first byte: the rest is the text as it is. An odd one: each further byte becomes a
// digit, a comma or a point, the characters an amount is captured from.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text;
  if ((data[0] & 1U) == 0) {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    checked_amount(text);
    return 0;
  }
  static constexpr std::string_view ALPHABET = "0123456789,.";
  for (std::size_t i = 1; i < size; ++i) text += ALPHABET[data[i] % ALPHABET.size()];

  const double value = checked_amount(text);
  std::string digits;  // the text without its commas
  for (const char c : text) {
    if (c != ',') digits += c;
  }
  FUZZ_CHECK(checked_amount(digits) == value);
  FUZZ_CHECK(checked_amount("," + text + ",,") == value);

  const auto points = std::count(digits.begin(), digits.end(), '.');
  const bool number = points <= 1 && digits.find_first_of("0123456789") != std::string::npos;
  if (number) {
    // The C library's reading is the nearest double, too large ones becoming infinity.
    FUZZ_CHECK(value == std::strtod(digits.c_str(), nullptr));
  } else {
    FUZZ_CHECK(value == 0.0);
  }
  return 0;
}
