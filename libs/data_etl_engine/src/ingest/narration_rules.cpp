// narration_rules.cpp - the ordered keyword table and the test of a narration against it: ASCII
// narrations read in one pass, others fully upper-cased first.
#include "ingest/narration_rules.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>
#include <vantorell_text/case_mapping.hpp>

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

// The rule a narration falls under: the first whose keyword occurs anywhere in the narration
// upper-cased. Full upper-casing maps ASCII to ASCII, changing only a to z, and every keyword is
// ASCII, so an ASCII narration is read once, upper-casing as it goes, each place tried against
// the keywords starting with its character. A keyword of the first rule settles it at once; any
// other character sends the narration to the full Unicode rules, where it may upper-case into a
// keyword.
const NarrationRule* narration_rule(std::string_view narration) {
  const NarrationRule* found = nullptr;
  for (std::size_t at = 0; at < narration.size(); ++at) {
    std::uint32_t candidates = KEYWORDS_BY_INITIAL[static_cast<std::uint8_t>(narration[at])];
    if (candidates == 0) continue;
    if (candidates == NOT_ASCII) return unicode_narration_rule(narration);
    while (candidates != 0) {
      const RuleKeyword& candidate =
          RULE_KEYWORDS[static_cast<std::size_t>(std::countr_zero(candidates))];
      candidates &= candidates - 1;
      if (found != nullptr && candidate.rule >= found) break;
      if (has_keyword_at(narration, at, candidate.keyword)) {
        found = candidate.rule;
        if (found == &NARRATION_RULES[0]) return found;
        break;
      }
    }
  }
  return found;
}

}  // namespace

namespace detail {

NarrationCategory narration_category(std::string_view narration) {
  const NarrationRule* rule = narration_rule(narration);
  if (rule == nullptr) return {DEFAULT_VENDOR, DEFAULT_LEDGER_HEAD};
  return {rule->vendor, rule->ledger_head};
}

}  // namespace detail

std::pair<std::string, std::string> categorise_narration(std::string_view narration) {
  const detail::NarrationCategory category = detail::narration_category(narration);
  return {std::string(category.vendor), std::string(category.ledger_head)};
}

}  // namespace data_etl_engine::ingest
