// bank_pdf_transmuter.cpp - the transmuter: statement text split into lines, each read quickly
// where the plain-line matcher can tell, by the compiled pattern otherwise, and the records and
// ledger entries made from them.
#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include <vantorell_text/white_space.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ingest/narration_rules.hpp"
#include "ingest/plain_line_matcher.hpp"
#include "ingest/statement_pattern.hpp"

namespace data_etl_engine::ingest {

namespace {

// The matcher's step limit for a line. It works in time linear in the line, but PCRE2's fixed
// default limit would still cut off a search through a line of some megabytes; a limit that grows
// with the line keeps every line searched to the end while still bounding the work.
std::uint32_t step_limit(std::size_t line_length) {
  constexpr std::uint32_t LEAST = 10'000'000;
  constexpr std::size_t STEPS_PER_CHARACTER = 32;
  constexpr std::size_t MOST = std::numeric_limits<std::uint32_t>::max();
  const std::size_t steps =
      line_length > MOST / STEPS_PER_CHARACTER ? MOST : line_length * STEPS_PER_CHARACTER;
  return static_cast<std::uint32_t>(std::max<std::size_t>(LEAST, steps));
}

// Capture groups of the statement-line pattern.
enum class Group : std::size_t { date = 1, narration, reference, debit, credit, balance };

using vantorell_text::trim_white_space;

// The text of a group that took part in the match; nullopt otherwise.
std::optional<std::string_view> group_text(std::string_view subject, const PCRE2_SIZE* ovector,
                                           Group group) {
  const auto index = static_cast<std::size_t>(group);
  const PCRE2_SIZE start = ovector[2 * index];
  const PCRE2_SIZE end = ovector[2 * index + 1];
  if (start == PCRE2_UNSET || end == PCRE2_UNSET) return std::nullopt;
  return subject.substr(start, end - start);
}

double amount_of(std::string_view subject, const PCRE2_SIZE* ovector, Group group) {
  const std::optional<std::string_view> text = group_text(subject, ovector, group);
  return text ? parse_amount(*text) : 0.0;
}

}  // namespace

BankPdfTransmuter::BankPdfTransmuter()
    : pattern_(std::make_unique<const detail::CompiledPattern>(
          detail::STATEMENT_LINE_MATCHER, detail::SERIALIZED_STATEMENT_LINE_MATCHER)) {
  // The pattern is fixed; failing to compile it is a defect of the build (a PCRE2 without
  // Unicode support, say), not of any input.
  if (!pattern_->compiled()) std::abort();
}

BankPdfTransmuter::~BankPdfTransmuter() = default;
BankPdfTransmuter::BankPdfTransmuter(BankPdfTransmuter&& other) noexcept = default;
BankPdfTransmuter& BankPdfTransmuter::operator=(BankPdfTransmuter&& other) noexcept = default;

namespace {

// At most one record a line: lists sized by this are never moved while they grow.
std::size_t most_records(std::string_view text) {
  std::size_t lines = 1;
  std::size_t at = 0;
#if defined(__SSE2__)
  // Sixty-four bytes a step: each lane of `counts` gains one for a line feed (a comparison gives
  // -1), and the lanes are summed before any of them can pass 255.
  constexpr std::size_t LANES = sizeof(__m128i);
  constexpr std::size_t STEP = 4 * LANES;
  constexpr std::size_t MOST_STEPS = 255 / 4;
  const __m128i line_feed = _mm_set1_epi8('\n');
  const auto feeds = [&text, line_feed](std::size_t from) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    return _mm_cmpeq_epi8(bytes, line_feed);
  };
  while (at + STEP <= text.size()) {
    __m128i counts = _mm_setzero_si128();
    for (std::size_t step = 0; step < MOST_STEPS && at + STEP <= text.size(); ++step, at += STEP) {
      const __m128i pair = _mm_add_epi8(feeds(at), feeds(at + LANES));
      const __m128i other_pair = _mm_add_epi8(feeds(at + 2 * LANES), feeds(at + 3 * LANES));
      counts = _mm_sub_epi8(counts, _mm_add_epi8(pair, other_pair));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    lines += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; at < text.size(); ++at) lines += text[at] == '\n' ? 1U : 0U;
  return lines;
}

// The line feeds of a text in order, found sixty-four bytes at a time as the bits of one word,
// so a short line costs a few bit operations rather than a call of its own.
class LineFeeds {
 public:
  explicit LineFeeds(std::string_view text) : text_(text) {}

  // The first line feed at or after `from`, or the size of the text when there is none; `from`
  // never goes back.
  std::size_t next(std::size_t from) {
    for (;;) {
      if (from - window_ < WINDOW) {
        const std::uint64_t ahead = bits_ >> (from - window_);
        if (ahead != 0) return from + static_cast<std::size_t>(std::countr_zero(ahead));
        from = window_ + WINDOW;
      }
      if (from >= text_.size()) return text_.size();
      if (text_.size() - from < WINDOW) {
        const std::size_t found = text_.find('\n', from);
        return found == std::string_view::npos ? text_.size() : found;
      }
      window_ = from;
      bits_ = feeds_at(from);
    }
  }

 private:
  static constexpr std::size_t WINDOW = 64;

  // The line feeds among the sixty-four bytes from `at`, as bits.
  std::uint64_t feeds_at(std::size_t at) const {
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    const __m128i line_feed = _mm_set1_epi8('\n');
    for (std::size_t lane = 0; lane < WINDOW; lane += sizeof(__m128i)) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + at + lane));
      const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)));
      bits |= std::uint64_t{found} << lane;
    }
#else
    for (std::size_t k = 0; k < WINDOW; ++k) {
      bits |= std::uint64_t{text_[at + k] == '\n'} << k;
    }
#endif
    return bits;
  }

  std::string_view text_;
  std::size_t window_ = std::numeric_limits<std::size_t>::max() - WINDOW;  // none yet
  std::uint64_t bits_ = 0;
};

// Calls `on_match` with every recognised line, its match's offsets and the amounts read on the way
// (none when the compiled pattern matched it), in text order.
template <typename OnMatch>
void for_each_match(const detail::CompiledPattern& pattern, std::string_view text,
                    OnMatch&& on_match) {
  const pcre2_code* code = pattern.code_for(text.size());
  // Match data belong to this call alone, so callers on several threads may share the pattern.
  const detail::MatchData match_data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!match_data) return;
  const PCRE2_SIZE* const matcher_offsets = pcre2_get_ovector_pointer(match_data.get());
  std::array<PCRE2_SIZE, detail::STATEMENT_MATCH_OFFSETS> plain_offsets{};
  detail::PlainLineAmounts plain_amounts;
  static constexpr detail::PlainLineAmounts NO_AMOUNTS;
  // Without a context (no memory for one) the default limits apply.
  const detail::MatchContext context(pcre2_match_context_create(nullptr));

  LineFeeds line_feeds(text);
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t line_end = line_feeds.next(position);
    std::string_view line = text.substr(position, line_end - position);
    position = line_end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = trim_white_space(line);
    if (line.empty()) continue;
    const PCRE2_SIZE* ovector = plain_offsets.data();
    const detail::PlainLineAmounts* amounts = &plain_amounts;
    const detail::QuickReading reading =
        detail::read_line_quickly(line, plain_offsets, plain_amounts);
    if (reading == detail::QuickReading::no_match) continue;
    if (reading == detail::QuickReading::undecided) {
      if (context) pcre2_set_match_limit(context.get(), step_limit(line.size()));
      // No match, and a line that exhausts the matcher's limits, are both lines not recognised.
      const int matched = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(),
                                      0, 0, match_data.get(), context.get());
      if (matched <= 0) continue;
      ovector = matcher_offsets;
      amounts = &NO_AMOUNTS;
    }

    on_match(line, ovector, *amounts);
  }
}

// The amount of a group: read already, 0.0 when the group is not in the match, or read now.
double amount_of(std::string_view line, const PCRE2_SIZE* ovector, Group group,
                 const std::optional<double>& read) {
  return read ? *read : amount_of(line, ovector, group);
}

// A text that becomes a string where a member is initialised from it, so a record made in place
// in its list gets each string at its final size, written once.
struct Text {
  std::string_view text;
  operator std::string() const { return std::string(text); }
};
// A date, nearly always of ten ASCII bytes: copied by moves of that length rather than a call.
struct DateText {
  std::string_view text;
  operator std::string() const {
    constexpr std::size_t ASCII_DATE = 10;
    return text.size() == ASCII_DATE ? std::string(text.data(), ASCII_DATE) : std::string(text);
  }
};
struct OptionalText {
  std::optional<std::string_view> text;
  operator std::optional<std::string>() const {
    return text ? std::optional<std::string>(std::in_place, *text) : std::nullopt;
  }
};
// A category's vendor or ledger head, made by the narration rules.
struct RuleText {
  std::string (*make)(std::size_t);
  std::size_t rule_number;
  operator std::string() const { return make(rule_number); }
};

// A record made in place at the end of `list`, each member initialised from its argument; where
// the compiler lacks parenthesised initialisation of aggregates, it is made and moved in.
template <typename Record, typename... Members>
Record& add_record(std::vector<Record>& list, Members&&... members) {
#if defined(__cpp_aggregate_paren_init)
  return list.emplace_back(std::forward<Members>(members)...);
#else
  return list.emplace_back(Record{std::forward<Members>(members)...});
#endif
}

// A new record, made in place at the end of `transactions`, from a line's match.
BankTransaction& add_transaction(std::vector<BankTransaction>& transactions, std::string_view line,
                                 const PCRE2_SIZE* ovector,
                                 const detail::PlainLineAmounts& amounts) {
  return add_record(
      transactions, DateText{group_text(line, ovector, Group::date).value_or("")},
      Text{trim_white_space(group_text(line, ovector, Group::narration).value_or(""))},
      OptionalText{group_text(line, ovector, Group::reference)},
      amount_of(line, ovector, Group::debit, amounts.debit),
      amount_of(line, ovector, Group::credit, amounts.credit),
      amount_of(line, ovector, Group::balance, amounts.balance));
}

}  // namespace

std::vector<BankTransaction> BankPdfTransmuter::parse_statement(std::string_view text) const {
  std::vector<BankTransaction> transactions;
  if (!pattern_) return transactions;
  transactions.reserve(most_records(text));
  for_each_match(*pattern_, text,
                 [&transactions](std::string_view line, const PCRE2_SIZE* ovector,
                                 const detail::PlainLineAmounts& amounts) {
                   add_transaction(transactions, line, ovector, amounts);
                 });
  return transactions;
}

// Parsing and categorising go line by line in one pass, so each record is still in cache when its
// entry is made.
TransmutationResult BankPdfTransmuter::transmute(std::string_view text) const {
  TransmutationResult result;
  if (!pattern_) return result;
  const std::size_t most = most_records(text);
  result.transactions.reserve(most);
  result.entries.reserve(most);
  for_each_match(*pattern_, text,
                 [&result](std::string_view line, const PCRE2_SIZE* ovector,
                           const detail::PlainLineAmounts& amounts) {
                   const BankTransaction& transaction =
                       add_transaction(result.transactions, line, ovector, amounts);
                   result.total_debits += transaction.debit;
                   result.total_credits += transaction.credit;
                   const std::size_t rule = detail::narration_rule_number(transaction.narration);
                   const bool is_credit = transaction.credit > 0.0;
                   add_record(result.entries, DateText{transaction.date},
                              Text{transaction.narration}, RuleText{detail::rule_vendor, rule},
                              RuleText{detail::rule_ledger_head, rule},
                              is_credit ? transaction.credit : transaction.debit, is_credit);
                 });
  result.count = result.transactions.size();
  return result;
}

}  // namespace data_etl_engine::ingest
