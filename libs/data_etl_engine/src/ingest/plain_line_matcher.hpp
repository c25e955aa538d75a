// plain_line_matcher.hpp - the statement line read without the compiled pattern where its shape
// is the plain one, and the White_Space of statement lines; shared by the transmuter and its
// tests, not part of the library's surface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ingest/statement_pattern.hpp"

namespace data_etl_engine::ingest::detail {

// The ASCII classes the statement-line pattern reads, as bits of one table entry per byte; bytes
// from 0x80 up are in none of them.
enum CharacterClass : std::uint8_t {
  DIGIT = 1U << 0U,
  SPACE = 1U << 1U,
  DATE_SEPARATOR = 1U << 2U,
  NARRATION_MARK = 1U << 3U,  // a narration character other than white space
  WORD = 1U << 4U,
  AMOUNT = 1U << 5U,
};

inline constexpr std::array<std::uint8_t, 256> CHARACTER_CLASSES = [] {
  std::array<std::uint8_t, 256> classes{};
  const auto add = [&classes](std::string_view members, std::uint8_t bits) {
    for (const char c : members) {
      const auto at = static_cast<std::uint8_t>(c);
      classes[at] = static_cast<std::uint8_t>(classes[at] | bits);
    }
  };
  constexpr std::string_view DIGITS = "0123456789";
  constexpr std::string_view LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  add(DIGITS, DIGIT | NARRATION_MARK | WORD | AMOUNT);
  add(LETTERS, NARRATION_MARK | WORD);
  add("\t\n\v\f\r ", SPACE);  // the White_Space characters below U+0080
  add("/-", DATE_SEPARATOR);
  add("/_-.*#", NARRATION_MARK);
  add("_", WORD);
  add(",.", AMOUNT);
  return classes;
}();

inline bool in_class(char c, std::uint8_t class_bits) {
  return (CHARACTER_CLASSES[static_cast<std::uint8_t>(c)] & class_bits) != 0;
}

inline bool is_ascii_white_space(std::uint8_t byte) {
  return (CHARACTER_CLASSES[byte] & SPACE) != 0;
}

// The leftmost match of STATEMENT_LINE_PATTERN in `line`, found without the matcher for the shape
// nearly every statement line has: an ASCII date at the very start, white space, a narration that
// starts and ends with a narration character other than white space, then each present part
// ("REF:" word, "DR:" amount, "CR:" amount) followed by white space, then "BAL:" and an amount,
// all of it ASCII but the white space. For such a line the pattern's first success is the path
// every quantifier prefers (greedy ones longest, the lazy narration shortest, optional parts
// present), with the white space between parts shared out as the minimum lengths need; the captures
// do not depend on how it is shared. Anything else, or a line of that shape that the preferred path
// does not match (too little white space before "BAL:", say), gives false, and the compiled pattern
// decides.
//
// The amounts are read by the amount rule on the way: `amounts` holds each group's amount (0.0
// for a part the line does not have), or nullopt where the quick reading does not serve.
struct PlainLineAmounts {
  std::optional<double> debit;
  std::optional<double> credit;
  std::optional<double> balance;
};
bool match_plain_line(std::string_view line, StatementMatchOffsets offsets,
                      PlainLineAmounts& amounts);

// The length in bytes of the White_Space character starting at byte `at` of `text` (which must be
// within it), or 0 when none starts there.
std::size_t white_space_length(std::string_view text, std::size_t at);

// `text` without White_Space at either end. Ill-formed UTF-8 is not white space and so stops the
// trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace data_etl_engine::ingest::detail
