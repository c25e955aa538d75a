// plain_line_fuzz.cpp - one line: whatever the plain-line matcher finds is exactly the first match
// of the statement-line pattern as written, every group's offsets included, and the amounts it
// reads on the way are the amount rule's.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>

#include "fuzz_support.hpp"
#include "ingest/plain_line_matcher.hpp"
#include "ingest/statement_pattern.hpp"

namespace {

using namespace data_etl_engine::ingest;

// The written pattern backtracks heavily on long lines; longer inputs are cut here so that every
// input gets an answer from it.
constexpr std::size_t MOST_BYTES = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const detail::CompiledCode written = detail::compile_pattern(STATEMENT_LINE_PATTERN);
  static const detail::MatchData match_data(
      pcre2_match_data_create_from_pattern(written.get(), nullptr));
  FUZZ_CHECK(written && match_data);
  const std::string_view line(reinterpret_cast<const char*>(data), std::min(size, MOST_BYTES));

  std::array<PCRE2_SIZE, detail::STATEMENT_MATCH_OFFSETS> plain{};
  detail::PlainLineAmounts amounts;
  if (!detail::match_plain_line(line, plain, amounts)) return 0;
  const int matched = pcre2_match(written.get(), reinterpret_cast<PCRE2_SPTR>(line.data()),
                                  line.size(), 0, 0, match_data.get(), nullptr);
  FUZZ_CHECK(matched > 0);
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match_data.get());
  for (std::size_t k = 0; k < plain.size(); ++k) {
    const bool group_matched = k / 2 < static_cast<std::size_t>(matched);
    FUZZ_CHECK(plain[k] == (group_matched ? offsets[k] : PCRE2_UNSET));
  }
  // Amounts read on the way are the amount rule's readings (0.0 for a part not there).
  const std::optional<double> read[] = {amounts.debit, amounts.credit, amounts.balance};
  for (std::size_t group = 4; group <= 6; ++group) {
    if (!read[group - 4]) continue;
    const PCRE2_SIZE start = plain[2 * group];
    const double expected =
        start == PCRE2_UNSET ? 0.0 : parse_amount(line.substr(start, plain[2 * group + 1] - start));
    FUZZ_CHECK(std::bit_cast<std::uint64_t>(expected) ==
               std::bit_cast<std::uint64_t>(*read[group - 4]));
  }
  return 0;
}
