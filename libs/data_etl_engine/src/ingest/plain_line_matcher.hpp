// plain_line_matcher.hpp - the statement line read without the compiled pattern where its shape
// is the plain one; shared by the transmuter and its tests, not part of the library's surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ingest/statement_pattern.hpp"

namespace data_etl_engine::ingest::detail {

// The leftmost match of STATEMENT_LINE_PATTERN in `line`, found without the matcher for the shape
// nearly every statement line has: a date (of ASCII or Devanagari digits) at the very start, white
// space, a narration that starts and ends with a narration character other than white space, then
// each present part ("REF:" word, "DR:" amount, "CR:" amount) followed by white space (or a
// reference or debit by the next part's marker, columns run together), then "BAL:" and an amount,
// all of it ASCII but the white space and the date's digits. For such a line the pattern's first
// success is the path every quantifier prefers (greedy ones longest, the lazy narration shortest,
// optional parts present), with the white space between parts shared out as the minimum lengths
// need; the captures do not depend on how it is shared. Anything else, or a line of that shape that
// the preferred path does not match (too little white space before "BAL:", say), gives false, and
// the compiled pattern decides.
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

// What can be told of a line without the compiled pattern.
enum class QuickReading : std::uint8_t {
  match,      // `offsets` and `amounts` hold the leftmost match, as match_plain_line gives them
  no_match,   // the pattern matches nowhere in the line
  undecided,  // the compiled pattern must decide
};

// The plain line of match_plain_line; then, for other lines (read_other_line), two facts about the
// pattern:
// - a match starts with a date, so when the line's first date (the first ten bytes of digits and
//   separators, with nothing but ASCII before it) is followed by a plain line, that is the
//   leftmost match, whatever text comes before it;
// - every character of a match is a letter, a digit, white space, a byte from 0x80 up, or one of
//   "/_-.*#,:", so a match lies within one stretch of such characters, and a stretch without
//   "BAL:", or without a date where it is all ASCII, holds none;
// - up to its first marker's ":" a match holds only white space and narration characters, so a
//   first date after which they end at another character starts none, and when no other date
//   can be told apart in the line (ASCII around every "/" and "-" that is no date's), nor does
//   any other place.
QuickReading read_other_line(std::string_view line, StatementMatchOffsets offsets,
                             PlainLineAmounts& amounts);
inline QuickReading read_line_quickly(std::string_view line, StatementMatchOffsets offsets,
                                      PlainLineAmounts& amounts) {
  if (match_plain_line(line, offsets, amounts)) return QuickReading::match;
  return read_other_line(line, offsets, amounts);
}

}  // namespace data_etl_engine::ingest::detail
