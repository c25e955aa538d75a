// plain_line_matcher.hpp - the statement line read without the compiled pattern where its shape
// is the plain one; shared by the transmuter and its tests, not part of the library's surface.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "ingest/statement_pattern.hpp"

namespace data_etl_engine::ingest::detail {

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

}  // namespace data_etl_engine::ingest::detail
