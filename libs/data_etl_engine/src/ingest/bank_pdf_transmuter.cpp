// bank_pdf_transmuter.cpp - statement-line parsing, the amount rule and narration categorising.
#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "ingest/bank_pdf_transmuter_internal.hpp"

namespace data_etl_engine::ingest {

namespace detail {

namespace {

constexpr std::string_view DIGIT_CLASS_CONTENTS = R"(\p{Nd})";
constexpr std::string_view WORD_CLASS_CONTENTS = R"(\p{L}\p{M}\p{Nd}\p{Pc})";

// The class contents an escape letter stands for, or empty when the escape is not one of ours.
std::string_view class_contents(char escape) {
  switch (escape) {
    case 'd':
      return DIGIT_CLASS_CONTENTS;
    case 's':
      return WHITE_SPACE_CLASS_CONTENTS;
    case 'w':
      return WORD_CLASS_CONTENTS;
    default:
      return {};
  }
}

}  // namespace

std::string spell_unicode_classes(std::string_view pattern) {
  std::string spelt;
  spelt.reserve(pattern.size() * 4);
  bool in_class = false;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char escape = pattern[i + 1];
      if (escape == 'Q') {
        // Quoted text runs to "\E" (or the end) and stays literal, escapes and all.
        const std::size_t end = pattern.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
        spelt.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      const std::string_view contents = class_contents(escape);
      if (contents.empty()) {
        spelt.append(pattern.substr(i, 2));
      } else if (in_class) {
        spelt.append(contents);
      } else {
        spelt.push_back('[');
        spelt.append(contents);
        spelt.push_back(']');
      }
      i += 2;
      continue;
    }
    if (!in_class) {
      spelt.push_back(c);
      ++i;
      if (c == '[') {
        in_class = true;
        // A "^" and then a "]" at the very start of a class are literal members.
        if (i < pattern.size() && pattern[i] == '^') spelt.push_back(pattern[i++]);
        if (i < pattern.size() && pattern[i] == ']') spelt.push_back(pattern[i++]);
      }
      continue;
    }
    if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      // A POSIX class such as [:alpha:] keeps its own brackets.
      const std::size_t end = pattern.find(":]", i + 2);
      if (end != std::string_view::npos) {
        spelt.append(pattern.substr(i, end + 2 - i));
        i = end + 2;
        continue;
      }
    }
    if (c == ']') in_class = false;
    spelt.push_back(c);
    ++i;
  }
  return spelt;
}

CompiledCode compile_pattern(std::string_view pattern) {
  const std::string spelt = spell_unicode_classes(pattern);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  CompiledCode code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(spelt.data()), spelt.size(),
                                  PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset,
                                  nullptr));
  if (code) {
    // Without JIT support (or where executable memory is refused) the interpreter matches the
    // same way, only slower; so a failure here is not one.
    static_cast<void>(pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE));
  }
  return code;
}

}  // namespace detail

namespace {

struct NarrationRule {
  std::span<const std::u16string_view> keywords;  // upper case
  std::string_view vendor;
  std::string_view ledger_head;
};

constexpr std::u16string_view FOOD_KEYWORDS[] = {u"PAYTM", u"SWIGGY", u"ZOMATO"};
constexpr std::u16string_view MARKETPLACE_KEYWORDS[] = {u"AMAZON", u"FLIPKART"};
constexpr std::u16string_view PAYROLL_KEYWORDS[] = {u"SALARY", u"PAYROLL"};
constexpr std::u16string_view TAX_KEYWORDS[] = {u"GST", u"TAX"};
constexpr std::u16string_view RENT_KEYWORDS[] = {u"RENT"};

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

using detail::trim_white_space;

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

// ICU counts in int32_t, so longer texts are converted piece by piece, each piece ending on a
// UTF-8 sequence boundary. Upper-casing in the root locale looks at no context, so the pieces
// upper-case exactly as the whole would.
constexpr std::size_t CASE_PIECE_BYTES = std::size_t{1} << 20;

void append_upper_case(std::string_view piece, std::u16string& out) {
  // Ill-formed UTF-8 becomes U+FFFD, which no keyword contains.
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  std::u16string utf16(piece.size(), u'\0');
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length,
                       piece.data(), static_cast<int32_t>(piece.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return;

  // Full upper-casing can lengthen a text (one UTF-16 unit may become three), so the output is
  // sized for that and grown if ICU still asks for more.
  const std::size_t offset = out.size();
  std::size_t capacity = static_cast<std::size_t>(utf16_length) * 3;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(offset + capacity);
    status = U_ZERO_ERROR;
    const int32_t needed = u_strToUpper(out.data() + offset, static_cast<int32_t>(capacity),
                                        utf16.data(), utf16_length, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && needed > 0) {
      capacity = static_cast<std::size_t>(needed);
      continue;
    }
    out.resize(U_FAILURE(status) ? offset : offset + static_cast<std::size_t>(needed));
    return;
  }
  out.resize(offset);
}

std::u16string upper_case(std::string_view text) {
  std::u16string upper;
  while (!text.empty()) {
    std::size_t cut = std::min(text.size(), CASE_PIECE_BYTES);
    // Never split a sequence: step back over continuation bytes (at most three).
    for (int step = 0; step < 3 && cut < text.size() && U8_IS_TRAIL(text[cut]); ++step) --cut;
    append_upper_case(text.substr(0, cut), upper);
    text.remove_prefix(cut);
  }
  return upper;
}

}  // namespace

namespace detail {

namespace {

// The White_Space characters below U+0080: tab, line feed, vertical tab, form feed, carriage
// return and space.
bool is_ascii_white_space(std::uint8_t byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

}  // namespace

// Only the ends are looked at: from the front up to the first character that is not white
// space, from the back down to the last. Every lead byte starts a code point when read from the
// front, so a well-formed character read backwards is the one read forwards; anything else read
// backwards stops the trimming, as an ill-formed byte does from the front.
std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t begin = 0;
  while (begin < length) {
    if (bytes[begin] < 0x80) {
      if (!is_ascii_white_space(bytes[begin])) break;
      ++begin;
      continue;
    }
    std::size_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  if (begin == length) return {};
  std::size_t end = length;
  while (end > begin) {
    if (bytes[end - 1] < 0x80) {
      if (!is_ascii_white_space(bytes[end - 1])) break;
      --end;
      continue;
    }
    // The lead byte at most three continuation bytes back, decoded forwards: a character only if
    // it ends exactly here.
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && U8_IS_TRAIL(bytes[lead])) --lead;
    std::size_t next = lead;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || next != end || !u_isUWhiteSpace(c)) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

}  // namespace detail

BankPdfTransmuter::BankPdfTransmuter()
    : pattern_(std::make_unique<const detail::CompiledPattern>(
          detail::CompiledPattern{detail::compile_pattern(detail::STATEMENT_LINE_MATCHER)})) {
  // The pattern is fixed; failing to compile it is a defect of the build (a PCRE2 without
  // Unicode support, say), not of any input.
  if (!pattern_->code) std::abort();
}

BankPdfTransmuter::~BankPdfTransmuter() = default;
BankPdfTransmuter::BankPdfTransmuter(BankPdfTransmuter&& other) noexcept = default;
BankPdfTransmuter& BankPdfTransmuter::operator=(BankPdfTransmuter&& other) noexcept = default;

std::vector<BankTransaction> BankPdfTransmuter::parse_statement(std::string_view text) const {
  std::vector<BankTransaction> transactions;
  if (!pattern_) return transactions;
  const pcre2_code* code = pattern_->code.get();
  // Match data belong to this call alone, so callers on several threads may share the pattern.
  const detail::MatchData match_data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!match_data) return transactions;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data.get());
  // Without a context (no memory for one) the default limits apply.
  const detail::MatchContext context(pcre2_match_context_create(nullptr));
  // At most one record a line: sized once, the records are never moved while the list grows.
  transactions.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);

  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t line_end = text.find('\n', position);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(position, line_end - position);
    position = line_end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = trim_white_space(line);
    if (line.empty()) continue;
    if (context) pcre2_set_match_limit(context.get(), step_limit(line.size()));
    // No match, and a line that exhausts the matcher's limits, are both lines not recognised.
    const int matched = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                                    0, match_data.get(), context.get());
    if (matched <= 0) continue;

    BankTransaction transaction;
    transaction.date = std::string(group_text(line, ovector, Group::date).value_or(""));
    transaction.narration =
        std::string(trim_white_space(group_text(line, ovector, Group::narration).value_or("")));
    if (const auto reference = group_text(line, ovector, Group::reference)) {
      transaction.reference = std::string(*reference);
    }
    transaction.debit = amount_of(line, ovector, Group::debit);
    transaction.credit = amount_of(line, ovector, Group::credit);
    transaction.balance = amount_of(line, ovector, Group::balance);
    transactions.push_back(std::move(transaction));
  }
  return transactions;
}

TransmutationResult BankPdfTransmuter::transmute(std::string_view text) const {
  TransmutationResult result;
  result.transactions = parse_statement(text);
  result.count = result.transactions.size();
  result.entries.reserve(result.transactions.size());
  for (const BankTransaction& transaction : result.transactions) {
    result.total_debits += transaction.debit;
    result.total_credits += transaction.credit;
    auto [vendor, ledger_head] = categorise_narration(transaction.narration);
    const bool is_credit = transaction.credit > 0.0;
    result.entries.push_back(LedgerEntry{
        .date = transaction.date,
        .narration = transaction.narration,
        .vendor = std::move(vendor),
        .ledger_head = std::move(ledger_head),
        .amount = is_credit ? transaction.credit : transaction.debit,
        .is_credit = is_credit,
    });
  }
  return result;
}

double parse_amount(std::string_view text) {
  std::string number;
  number.reserve(text.size());
  bool seen_point = false;
  bool seen_digit = false;
  bool whole_part_nonzero = false;
  for (const char c : text) {
    if (c == ',') continue;
    if (c == '.') {
      if (seen_point) return 0.0;
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      seen_digit = true;
      if (!seen_point && c != '0') whole_part_nonzero = true;
    } else {
      return 0.0;
    }
    number.push_back(c);
  }
  if (!seen_digit) return 0.0;

  // from_chars rounds correctly and ignores the locale.
  double value = 0.0;
  const char* const end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (error == std::errc::result_out_of_range) {
    // Out of range is either past the largest double (its whole part is not zero) or nearer to
    // zero than to the smallest one.
    return whole_part_nonzero ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (error != std::errc{} || stop != end) return 0.0;
  return value;
}

std::pair<std::string, std::string> categorise_narration(std::string_view narration) {
  // Full upper-casing maps ASCII to ASCII, changing only a to z, and every keyword is ASCII: an
  // ASCII narration is upper-cased byte by byte and searched as it is, with no conversion.
  const bool ascii = std::all_of(narration.begin(), narration.end(),
                                 [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
  if (ascii) {
    std::string upper(narration);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const NarrationRule& rule : NARRATION_RULES) {
      const bool matches =
          std::any_of(rule.keywords.begin(), rule.keywords.end(), [&upper](std::u16string_view keyword) {
            char bytes[16];
            if (keyword.size() > sizeof bytes) return false;
            for (std::size_t k = 0; k < keyword.size(); ++k) bytes[k] = static_cast<char>(keyword[k]);
            return upper.find(std::string_view(bytes, keyword.size())) != std::string::npos;
          });
      if (matches) return {std::string(rule.vendor), std::string(rule.ledger_head)};
    }
    return {std::string(DEFAULT_VENDOR), std::string(DEFAULT_LEDGER_HEAD)};
  }
  const std::u16string upper = upper_case(narration);
  for (const NarrationRule& rule : NARRATION_RULES) {
    const bool matches = std::any_of(
        rule.keywords.begin(), rule.keywords.end(),
        [&upper](std::u16string_view keyword) { return upper.find(keyword) != upper.npos; });
    if (matches) return {std::string(rule.vendor), std::string(rule.ledger_head)};
  }
  return {std::string(DEFAULT_VENDOR), std::string(DEFAULT_LEDGER_HEAD)};
}

}  // namespace data_etl_engine::ingest
