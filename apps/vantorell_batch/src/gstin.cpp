// gstin.cpp - the GSTIN's structure and check character.
#include "gstin.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vantorell_batch {

namespace {

constexpr std::string_view ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t GSTIN_LENGTH = 15;

int value_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

// The states' and union territories' codes, 97 (other territory) and 99 (centre jurisdiction).
bool known_state_code(int code) { return (code >= 1 && code <= 38) || code == 97 || code == 99; }

// Each byte's value as a GSTIN character, or NO_VALUE.
constexpr std::uint8_t NO_VALUE = 0xFF;
constexpr std::array<std::uint8_t, 256> VALUES = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(NO_VALUE);
  for (std::size_t c = 0; c < 10; ++c) values['0' + c] = static_cast<std::uint8_t>(c);
  for (std::size_t c = 0; c < 26; ++c) values['A' + c] = static_cast<std::uint8_t>(10 + c);
  return values;
}();

// Whether `gstin` is valid, found in one pass over its bytes; the checks below say what is
// wrong with one that is not.
bool plainly_valid(std::string_view gstin) {
  if (gstin.size() != GSTIN_LENGTH) return false;
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < GSTIN_LENGTH; ++i) {
    const unsigned value = VALUES[static_cast<unsigned char>(gstin[i])];
    if (value == NO_VALUE) return false;
    const unsigned product = value * (i % 2 == 0 ? 1U : 2U);
    sum += product / 36 + product % 36;
  }
  const int state = (gstin[0] - '0') * 10 + (gstin[1] - '0');
  return gstin[0] <= '9' && gstin[1] <= '9' && known_state_code(state) &&
         gstin.back() == ALPHABET[(36 - sum % 36) % 36];
}

}  // namespace

char gstin_check_character(std::string_view first_fourteen) {
  int sum = 0;
  for (std::size_t i = 0; i < first_fourteen.size(); ++i) {
    const int value = value_of(first_fourteen[i]);
    if (value < 0) return '\0';
    const int product = value * (i % 2 == 0 ? 1 : 2);
    sum += product / 36 + product % 36;
  }
  return ALPHABET[static_cast<std::size_t>((36 - sum % 36) % 36)];
}

GstinCheck check_gstin(std::string_view gstin) {
  if (plainly_valid(gstin)) return {};
  if (gstin.empty()) return {GstinFlag::blank, "no GSTIN"};
  if (gstin == "URP") return {GstinFlag::unregistered, "URP: an unregistered supplier"};
  // Characters, not bytes, are counted: a UTF-8 continuation byte adds none.
  const auto characters =
      static_cast<std::size_t>(std::count_if(gstin.begin(), gstin.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
      }));
  if (characters != GSTIN_LENGTH) {
    return {GstinFlag::malformed,
            "invalid GSTIN: " + std::to_string(characters) + " characters where a GSTIN has 15"};
  }
  // Every byte before the first one that is no digit or capital letter is a character of its own.
  for (std::size_t i = 0; i < gstin.size(); ++i) {
    if (value_of(gstin[i]) < 0) {
      return {GstinFlag::malformed, "invalid GSTIN: character " + std::to_string(i + 1) +
                                        " is not a digit or capital letter"};
    }
  }
  const int state = value_of(gstin[0]) * 10 + value_of(gstin[1]);
  if (gstin[0] > '9' || gstin[1] > '9' || !known_state_code(state)) {
    return {GstinFlag::malformed,
            "invalid GSTIN: " + std::string(gstin.substr(0, 2)) + " is no state code"};
  }
  const char expected = gstin_check_character(gstin.substr(0, GSTIN_LENGTH - 1));
  if (gstin.back() != expected) {
    return {GstinFlag::malformed, std::string("invalid GSTIN: the check character is ") +
                                      gstin.back() + ", where these 14 characters give " +
                                      expected};
  }
  return {};
}

}  // namespace vantorell_batch
