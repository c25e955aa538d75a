// narration_rules.cpp - the ordered keyword table and the test of a narration against it: ASCII
// narrations read in one pass, others fully upper-cased first.
#include "ingest/narration_rules.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <utility>

#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>
#include <vantorell_text/case_mapping.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace data_etl_engine::ingest {

namespace {

struct NarrationRule {
  std::span<const std::string_view> keywords;  // upper case
  std::string_view vendor;
  std::string_view ledger_head;
};

constexpr std::string_view FOOD_KEYWORDS[] = {"PAYTM", "SWIGGY", "ZOMATO"};
constexpr std::string_view MARKETPLACE_KEYWORDS[] = {"AMAZON", "FLIPKART"};
constexpr std::string_view PAYROLL_KEYWORDS[] = {"SALARY", "PAYROLL"};
constexpr std::string_view TAX_KEYWORDS[] = {"GST", "TAX"};
constexpr std::string_view RENT_KEYWORDS[] = {"RENT"};

// Tried in this order; the first rule with a keyword anywhere in the upper-cased narration wins.
constexpr NarrationRule NARRATION_RULES[] = {
    {FOOD_KEYWORDS, "Swiggy/Food Delivery", "Staff Welfare & Refreshment"},
    {MARKETPLACE_KEYWORDS, "Amazon Marketplace", "Office Supplies & Hardware"},
    {PAYROLL_KEYWORDS, "Employee Payroll", "Salaries & Wages Expense"},
    {TAX_KEYWORDS, "GST Portal Govt of India", "Statutory GST / Tax Outflow"},
    {RENT_KEYWORDS, "Office Landlord", "Rent Expense"},
};
constexpr std::string_view DEFAULT_VENDOR = "General Vendor";
constexpr std::string_view DEFAULT_LEDGER_HEAD = "General Administrative Expense";

constexpr std::array<char, 128> ASCII_UPPER = [] {
  std::array<char, 128> upper{};
  for (std::size_t c = 0; c < upper.size(); ++c) {
    upper[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return upper;
}();

// Whether the ASCII `text`, upper-cased, holds `keyword` at `at`, whose first character is known
// to be there.
bool has_keyword_at(std::string_view text, std::size_t at, std::string_view keyword) {
  if (text.size() - at < keyword.size()) return false;
  for (std::size_t k = 1; k < keyword.size(); ++k) {
    const auto byte = static_cast<std::uint8_t>(text[at + k]);
    if (byte >= 0x80 || ASCII_UPPER[byte] != keyword[k]) return false;
  }
  return true;
}

// Every keyword with the rule it belongs to, in rule order.
struct RuleKeyword {
  std::string_view keyword;
  const NarrationRule* rule;
};

constexpr std::size_t KEYWORD_COUNT = [] {
  std::size_t count = 0;
  for (const NarrationRule& rule : NARRATION_RULES) count += rule.keywords.size();
  return count;
}();

constexpr std::array<RuleKeyword, KEYWORD_COUNT> RULE_KEYWORDS = [] {
  std::array<RuleKeyword, KEYWORD_COUNT> keywords{};
  std::size_t k = 0;
  for (const NarrationRule& rule : NARRATION_RULES) {
    for (const std::string_view keyword : rule.keywords) keywords[k++] = {keyword, &rule};
  }
  return keywords;
}();

// For each byte, the keywords (bits in RULE_KEYWORDS order) that start with it in either case;
// NOT_ASCII for the bytes of other characters.
constexpr std::uint32_t NOT_ASCII = std::uint32_t{1} << 31U;
constexpr std::array<std::uint32_t, 256> KEYWORDS_BY_INITIAL = [] {
  static_assert(KEYWORD_COUNT < 32);
  std::array<std::uint32_t, 256> by_initial{};
  for (std::size_t k = 0; k < KEYWORD_COUNT; ++k) {
    const std::size_t initial = static_cast<unsigned char>(RULE_KEYWORDS[k].keyword[0]);
    by_initial[initial] |= std::uint32_t{1} << k;
    by_initial[initial - 'A' + 'a'] |= std::uint32_t{1} << k;
  }
  for (std::size_t byte = 0x80; byte < by_initial.size(); ++byte) by_initial[byte] = NOT_ASCII;
  return by_initial;
}();

// For each byte, the keywords whose second character it is, in either case; every keyword has
// one. A place is tried only against the keywords that both its byte and the next one allow.
constexpr std::array<std::uint32_t, 256> KEYWORDS_BY_SECOND = [] {
  std::array<std::uint32_t, 256> by_second{};
  for (std::size_t k = 0; k < KEYWORD_COUNT; ++k) {
    static_assert(std::all_of(RULE_KEYWORDS.begin(), RULE_KEYWORDS.end(),
                              [](const RuleKeyword& r) { return r.keyword.size() >= 2; }));
    const std::size_t second = static_cast<unsigned char>(RULE_KEYWORDS[k].keyword[1]);
    by_second[second] |= std::uint32_t{1} << k;
    by_second[second - 'A' + 'a'] |= std::uint32_t{1} << k;
  }
  return by_second;
}();

const NarrationRule* unicode_narration_rule(std::string_view narration) {
  // Ill-formed bytes stay as they are, and no keyword holds one.
  std::string upper;
  vantorell_text::append_upper_case(narration, upper);
  for (const NarrationRule& rule : NARRATION_RULES) {
    const bool matches = std::any_of(
        rule.keywords.begin(), rule.keywords.end(),
        [&upper](std::string_view keyword) { return upper.find(keyword) != upper.npos; });
    if (matches) return &rule;
  }
  return nullptr;
}

// The first two letters of the keywords, each pair once, in upper case.
struct LetterPair {
  char first, second;
};

constexpr std::size_t PAIR_COUNT = [] {
  std::size_t count = 0;
  for (std::size_t k = 0; k < KEYWORD_COUNT; ++k) {
    bool earlier = false;
    for (std::size_t j = 0; j < k; ++j) {
      earlier |= RULE_KEYWORDS[j].keyword.substr(0, 2) == RULE_KEYWORDS[k].keyword.substr(0, 2);
    }
    count += earlier ? 0U : 1U;
  }
  return count;
}();

constexpr std::array<LetterPair, PAIR_COUNT> KEYWORD_PAIRS = [] {
  std::array<LetterPair, PAIR_COUNT> pairs{};
  std::size_t count = 0;
  for (std::size_t k = 0; k < KEYWORD_COUNT; ++k) {
    bool earlier = false;
    for (std::size_t j = 0; j < k; ++j) {
      earlier |= RULE_KEYWORDS[j].keyword.substr(0, 2) == RULE_KEYWORDS[k].keyword.substr(0, 2);
    }
    if (!earlier) pairs[count++] = {RULE_KEYWORDS[k].keyword[0], RULE_KEYWORDS[k].keyword[1]};
  }
  return pairs;
}();
static_assert(std::all_of(KEYWORD_PAIRS.begin(), KEYWORD_PAIRS.end(), [](LetterPair p) {
  return p.first >= 'A' && p.first <= 'Z' && p.second >= 'A' && p.second <= 'Z';
}));

#if defined(__SSE2__)
// The places among the sixteen from `at` where a keyword's first two letters stand in either
// case, or whose byte is not ASCII, as bits. A letter with the 0x20 bit set is its lower-case
// form, so one comparison finds both cases, and the sign bit marks the bytes from 0x80 up. Every
// other place starts no keyword.
unsigned keyword_places(std::string_view text, std::size_t at) {
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + 1));
  const __m128i folded_here = _mm_or_si128(here, case_bit);
  const __m128i folded_next = _mm_or_si128(next, case_bit);
  __m128i hits = here;
  for (const LetterPair pair : KEYWORD_PAIRS) {
    const __m128i first =
        _mm_cmpeq_epi8(folded_here, _mm_set1_epi8(static_cast<char>(pair.first | 0x20)));
    const __m128i second =
        _mm_cmpeq_epi8(folded_next, _mm_set1_epi8(static_cast<char>(pair.second | 0x20)));
    hits = _mm_or_si128(hits, _mm_and_si128(first, second));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// The search of one narration: each place that may start a keyword is tried against the
// keywords starting with its character and the next, and the earliest rule found is kept.
class KeywordSearch {
 public:
  explicit KeywordSearch(std::string_view narration) : narration_(narration) {}

  // False when the search is settled: a keyword of the first rule, or a character that is not
  // ASCII (the narration then goes to the full Unicode rules).
  bool try_place(std::size_t at) {
    std::uint32_t candidates = KEYWORDS_BY_INITIAL[static_cast<std::uint8_t>(narration_[at])];
    if (candidates == NOT_ASCII) {
      found_ = unicode_narration_rule(narration_);
      return false;
    }
    // The last byte starts no keyword; a byte from 0x80 up next is caught at the next place.
    candidates &= at + 1 < narration_.size()
                      ? KEYWORDS_BY_SECOND[static_cast<std::uint8_t>(narration_[at + 1])]
                      : 0U;
    while (candidates != 0) {
      const RuleKeyword& candidate =
          RULE_KEYWORDS[static_cast<std::size_t>(std::countr_zero(candidates))];
      candidates &= candidates - 1;
      if (found_ != nullptr && candidate.rule >= found_) break;
      if (has_keyword_at(narration_, at, candidate.keyword)) {
        found_ = candidate.rule;
        return found_ != &NARRATION_RULES[0];
      }
    }
    return true;
  }

  const NarrationRule* found() const { return found_; }

 private:
  std::string_view narration_;
  const NarrationRule* found_ = nullptr;
};

// The rule a narration falls under: the first whose keyword occurs anywhere in the narration
// upper-cased. Full upper-casing maps ASCII to ASCII, changing only a to z, and every keyword is
// ASCII, so an ASCII narration is read once, upper-casing as it goes. Where the CPU has SSE2, the
// places worth trying are found sixteen at a time, each block once. A keyword of the first rule
// settles it at once; any other character sends the narration to the full Unicode rules, where it
// may upper-case into a keyword.
const NarrationRule* narration_rule(std::string_view narration) {
  KeywordSearch search(narration);
#if defined(__SSE2__)
  constexpr std::size_t LANES = sizeof(__m128i);
  // Tries the places of `places` (bits from place `from` on) in order; false once settled.
  const auto try_places = [&search](unsigned places, std::size_t from) {
    for (; places != 0; places &= places - 1) {
      if (!search.try_place(from + static_cast<std::size_t>(std::countr_zero(places)))) {
        return false;
      }
    }
    return true;
  };
  if (narration.size() <= LANES) {
    // A short narration is tested as one block, padded with zero bytes, which start no keyword.
    std::array<char, 2 * LANES> padded{};
    if (!narration.empty()) std::memcpy(padded.data(), narration.data(), narration.size());
    try_places(keyword_places(std::string_view(padded.data(), padded.size()), 0), 0);
    return search.found();
  }
  std::size_t at = 0;
  for (; at + LANES + 1 <= narration.size(); at += LANES) {
    if (!try_places(keyword_places(narration, at), at)) return search.found();
  }
  // The places left, by a last block that overlaps the one before; its last place is the byte
  // before the last, and the last byte matters only when it is not ASCII.
  const std::size_t last_block = narration.size() - LANES - 1;
  if (at < narration.size() - 1 &&
      !try_places(keyword_places(narration, last_block) >> (at - last_block), at)) {
    return search.found();
  }
  if (static_cast<unsigned char>(narration.back()) >= 0x80) search.try_place(narration.size() - 1);
  return search.found();
#else
  for (std::size_t at = 0; at < narration.size(); ++at) {
    if (KEYWORDS_BY_INITIAL[static_cast<std::uint8_t>(narration[at])] != 0 &&
        !search.try_place(at)) {
      return search.found();
    }
  }
  return search.found();
#endif
}

}  // namespace

namespace detail {

NarrationCategory narration_category(std::string_view narration) {
  const NarrationRule* rule = narration_rule(narration);
  if (rule == nullptr) return {DEFAULT_VENDOR, DEFAULT_LEDGER_HEAD};
  return {rule->vendor, rule->ledger_head};
}

std::size_t narration_rule_number(std::string_view narration) {
  const NarrationRule* rule = narration_rule(narration);
  return rule == nullptr ? std::size(NARRATION_RULES)
                         : static_cast<std::size_t>(rule - std::begin(NARRATION_RULES));
}

namespace {

constexpr std::size_t RULE_COUNT = std::size(NARRATION_RULES);

enum class RuleText { vendor, ledger_head };

template <RuleText WHICH, std::size_t RULE>
std::string rule_text() {
  constexpr std::string_view TEXT =
      WHICH == RuleText::vendor
          ? (RULE < RULE_COUNT ? NARRATION_RULES[RULE].vendor : DEFAULT_VENDOR)
          : (RULE < RULE_COUNT ? NARRATION_RULES[RULE].ledger_head : DEFAULT_LEDGER_HEAD);
  return std::string(TEXT.data(), TEXT.size());
}

// The function of each rule number, the general category's last.
template <RuleText WHICH, std::size_t... RULES>
constexpr std::array<std::string (*)(), sizeof...(RULES)> rule_texts(
    std::index_sequence<RULES...>) {
  return {&rule_text<WHICH, RULES>...};
}
constexpr auto VENDORS = rule_texts<RuleText::vendor>(std::make_index_sequence<RULE_COUNT + 1>());
constexpr auto LEDGER_HEADS =
    rule_texts<RuleText::ledger_head>(std::make_index_sequence<RULE_COUNT + 1>());

}  // namespace

std::string rule_vendor(std::size_t rule_number) { return VENDORS[rule_number](); }
std::string rule_ledger_head(std::size_t rule_number) { return LEDGER_HEADS[rule_number](); }

}  // namespace detail

std::pair<std::string, std::string> categorise_narration(std::string_view narration) {
  const detail::NarrationCategory category = detail::narration_category(narration);
  return {std::string(category.vendor), std::string(category.ledger_head)};
}

}  // namespace data_etl_engine::ingest
