// bank_pdf_transmuter.cpp - statement-line parsing, the amount rule and narration categorising.
#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>

#include <algorithm>
#include <array>
#include <bit>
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

CompiledCode compile_pattern(std::string_view pattern, Jit jit) {
  const std::string spelt = spell_unicode_classes(pattern);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  CompiledCode code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(spelt.data()), spelt.size(),
                                  PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset,
                                  nullptr));
  if (code && jit == Jit::compile) {
    // Without JIT support (or where executable memory is refused) the interpreter matches the
    // same way, only slower; so a failure here is not one.
    static_cast<void>(pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE));
  }
  return code;
}

CompiledPattern::CompiledPattern(std::string_view pattern)
    : pattern_(pattern), code_(compile_pattern(pattern, Jit::skip)) {}

const pcre2_code* CompiledPattern::code_for(std::size_t text_size) const {
  if (text_size < JIT_TEXT_BYTES) return code_.get();
  std::call_once(jit_once_, [this] { jit_code_ = compile_pattern(pattern_, Jit::compile); });
  // Should the second compilation find no memory, the first code still serves.
  return jit_code_ ? jit_code_.get() : code_.get();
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

constexpr std::array<std::uint8_t, 256> CHARACTER_CLASSES = [] {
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

bool in_class(char c, std::uint8_t class_bits) {
  return (CHARACTER_CLASSES[static_cast<std::uint8_t>(c)] & class_bits) != 0;
}

bool is_ascii_white_space(std::uint8_t byte) { return (CHARACTER_CLASSES[byte] & SPACE) != 0; }

}  // namespace

std::size_t white_space_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return is_ascii_white_space(lead) ? 1 : 0;
  const auto byte = [text, at](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
  const std::size_t left = text.size() - at;
  switch (byte(0)) {
    case 0xC2:  // U+0085, U+00A0
      return left >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return left >= 3 && byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
      if (left < 3) return 0;
      if (byte(1) == 0x80) {
        const std::uint8_t last = byte(2);
        return (last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF ? 3
                                                                                              : 0;
      }
      return byte(1) == 0x81 && byte(2) == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return left >= 3 && byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

namespace {

// The powers of ten that a double holds exactly.
constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Below 2^53, so a double holds every integer of this many digits.
constexpr std::size_t MOST_EXACT_DIGITS = 15;

}  // namespace

// With at most 15 digits, all of them (at most 22 after the point) make an integer a double holds
// exactly, the value is that integer divided by a power of ten a double also holds exactly, and
// one correctly rounded division gives the nearest double. A run with two points, or with no
// digit, is 0.0 by the rule.
QuickAmount read_quick_amount(std::string_view text) {
  constexpr std::size_t NO_POINT = std::numeric_limits<std::size_t>::max();
  std::uint64_t digits = 0;  // wraps harmlessly past 19 digits: such runs are not read here
  std::size_t digit_count = 0;
  std::size_t digits_before_point = NO_POINT;
  bool second_point = false;
  std::size_t length = 0;
  for (; length < text.size(); ++length) {
    const char c = text[length];
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c)) - unsigned{'0'};
    if (digit <= 9) {
      digits = digits * 10 + digit;
      ++digit_count;
    } else if (c == '.') {
      second_point |= digits_before_point != NO_POINT;
      digits_before_point = digit_count;
    } else if (c != ',') {
      break;
    }
  }
  QuickAmount amount{length, std::nullopt};
  if (second_point || digit_count == 0) {
    amount.value = 0.0;
  } else if (digit_count <= MOST_EXACT_DIGITS) {
    const std::size_t fraction_digits =
        digits_before_point == NO_POINT ? 0 : digit_count - digits_before_point;
    amount.value = static_cast<double>(digits) / EXACT_POWERS_OF_TEN[fraction_digits];
  }
  return amount;
}

namespace {

bool has_at(std::string_view line, std::size_t at, std::string_view marker) {
  if (line.size() - at < marker.size()) return false;
  for (std::size_t k = 0; k < marker.size(); ++k) {
    if (line[at + k] != marker[k]) return false;
  }
  return true;
}

bool is_marker_at(std::string_view line, std::size_t at) {
  switch (line[at]) {
    case 'R':
      return has_at(line, at, "REF:");
    case 'D':
      return has_at(line, at, "DR:");
    case 'C':
      return has_at(line, at, "CR:");
    case 'B':
      return has_at(line, at, "BAL:");
    default:
      return false;
  }
}

// White-space length with the common case, an ASCII byte, decided where it is asked.
inline std::size_t space_length(std::string_view line, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(line[at]);
  if (lead < 0x80) return is_ascii_white_space(lead) ? 1 : 0;
  return white_space_length(line, at);
}

struct SpaceRun {
  std::size_t end = 0;         // the byte after the run
  std::size_t characters = 0;  // the run's length in code points
};

SpaceRun space_run(std::string_view line, std::size_t at) {
  SpaceRun run{at, 0};
  while (run.end < line.size()) {
    const std::size_t length = space_length(line, run.end);
    if (length == 0) break;
    run.end += length;
    ++run.characters;
  }
  return run;
}

}  // namespace

bool match_plain_line(std::string_view line, StatementMatchOffsets offsets,
                      PlainLineAmounts& amounts) {
  constexpr std::size_t DATE_LENGTH = 10;
  if (line.size() <= DATE_LENGTH) return false;
  for (std::size_t k = 0; k < DATE_LENGTH; ++k) {
    if (!in_class(line[k], k == 2 || k == 5 ? DATE_SEPARATOR : DIGIT)) return false;
  }
  if (space_length(line, DATE_LENGTH) == 0) return false;

  // The date's white space is taken whole, so the narration starts at the next character. Its
  // shortest end that lets the rest match is the start of the first white-space run followed by
  // a marker: everything the rest of the pattern reads before its first marker is white space.
  const std::size_t narration_start = space_run(line, DATE_LENGTH).end;
  if (narration_start == line.size() || !in_class(line[narration_start], NARRATION_MARK))
    return false;
  std::size_t narration_end = 0;
  std::size_t narration_space = 0;  // in characters
  std::size_t at = narration_start + 1;
  while (narration_end == 0) {
    if (at == line.size()) return false;
    if (in_class(line[at], NARRATION_MARK)) {
      ++at;
    } else if (space_length(line, at) != 0) {
      const SpaceRun run = space_run(line, at);
      if (run.end < line.size() && is_marker_at(line, run.end)) {
        narration_end = at;
        narration_space = run.characters;
      }
      at = run.end;
    } else {
      return false;
    }
  }

  std::fill(offsets.begin(), offsets.end(), PCRE2_UNSET);
  amounts = PlainLineAmounts{0.0, 0.0, 0.0};
  bool any_part = false;
  // A part must be followed by white space; a reference is a run of word characters.
  const auto take_part = [&](std::string_view marker, std::size_t group,
                             std::optional<double>* amount) {
    if (!has_at(line, at, marker)) return;
    const std::size_t start = at + marker.size();
    std::size_t end = start;
    std::optional<double> read;
    if (amount == nullptr) {
      while (end < line.size() && in_class(line[end], WORD)) ++end;
    } else {
      const QuickAmount quick = read_quick_amount(line.substr(start));
      end = start + quick.length;
      read = quick.value;
    }
    if (end == start || end == line.size() || space_length(line, end) == 0) return;
    if (amount != nullptr) *amount = read;
    offsets[2 * group] = start;
    offsets[2 * group + 1] = end;
    at = space_run(line, end).end;
    any_part = true;
  };
  take_part("REF:", 3, nullptr);
  take_part("DR:", 4, &amounts.debit);
  take_part("CR:", 5, &amounts.credit);
  // Without any part, the white space after the narration must serve both the run the narration
  // needs after it and the one before "BAL:".
  if (!has_at(line, at, "BAL:") || (!any_part && narration_space < 2)) return false;
  const std::size_t balance_start = at + 4;
  const QuickAmount balance = read_quick_amount(line.substr(balance_start));
  if (balance.length == 0) return false;
  const std::size_t balance_end = balance_start + balance.length;
  amounts.balance = balance.value;

  offsets[0] = 0;
  offsets[1] = balance_end;
  offsets[2] = 0;
  offsets[3] = DATE_LENGTH;
  offsets[4] = narration_start;
  offsets[5] = narration_end;
  offsets[12] = balance_start;
  offsets[13] = balance_end;
  return true;
}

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
    : pattern_(std::make_unique<const detail::CompiledPattern>(detail::STATEMENT_LINE_MATCHER)) {
  // The pattern is fixed; failing to compile it is a defect of the build (a PCRE2 without
  // Unicode support, say), not of any input.
  if (!pattern_->compiled()) std::abort();
}

BankPdfTransmuter::~BankPdfTransmuter() = default;
BankPdfTransmuter::BankPdfTransmuter(BankPdfTransmuter&& other) noexcept = default;
BankPdfTransmuter& BankPdfTransmuter::operator=(BankPdfTransmuter&& other) noexcept = default;

namespace {

// Most texts start and end with an ASCII character that is not white space; only the others
// need the trimming that decodes.
std::string_view trimmed(std::string_view text) {
  const auto plain_end = [](char c) {
    return static_cast<std::uint8_t>(c) < 0x80 &&
           !detail::is_ascii_white_space(static_cast<std::uint8_t>(c));
  };
  if (!text.empty() && plain_end(text.front()) && plain_end(text.back())) return text;
  return trim_white_space(text);
}

// At most one record a line: lists sized by this are never moved while they grow.
std::size_t most_records(std::string_view text) {
  // memchr skips whole vectors of bytes at a time, which a byte-by-byte count does not.
  std::size_t lines = 1;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    ++lines;
  }
  return lines;
}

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

  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t line_end = text.find('\n', position);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(position, line_end - position);
    position = line_end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = trimmed(line);
    if (line.empty()) continue;
    const PCRE2_SIZE* ovector = plain_offsets.data();
    const detail::PlainLineAmounts* amounts = &plain_amounts;
    if (!detail::match_plain_line(line, plain_offsets, plain_amounts)) {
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

// Fills a new record, made in place in its list, from a line's match.
void fill_transaction(BankTransaction& transaction, std::string_view line,
                      const PCRE2_SIZE* ovector, const detail::PlainLineAmounts& amounts) {
  transaction.date = group_text(line, ovector, Group::date).value_or("");
  transaction.narration = trimmed(group_text(line, ovector, Group::narration).value_or(""));
  if (const auto reference = group_text(line, ovector, Group::reference)) {
    transaction.reference.emplace(*reference);
  }
  transaction.debit = amount_of(line, ovector, Group::debit, amounts.debit);
  transaction.credit = amount_of(line, ovector, Group::credit, amounts.credit);
  transaction.balance = amount_of(line, ovector, Group::balance, amounts.balance);
}

}  // namespace

std::vector<BankTransaction> BankPdfTransmuter::parse_statement(std::string_view text) const {
  std::vector<BankTransaction> transactions;
  if (!pattern_) return transactions;
  transactions.reserve(most_records(text));
  for_each_match(*pattern_, text,
                 [&transactions](std::string_view line, const PCRE2_SIZE* ovector,
                                 const detail::PlainLineAmounts& amounts) {
                   fill_transaction(transactions.emplace_back(), line, ovector, amounts);
                 });
  return transactions;
}

double parse_amount(std::string_view text) {
  const detail::QuickAmount quick = detail::read_quick_amount(text);
  // Any character but digits, commas and points makes the text no number.
  if (quick.length != text.size()) return 0.0;
  if (quick.value) return *quick.value;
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

namespace {

constexpr std::array<char, 128> ASCII_UPPER = [] {
  std::array<char, 128> upper{};
  for (std::size_t c = 0; c < upper.size(); ++c) {
    upper[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return upper;
}();

// Whether the ASCII `text`, upper-cased, holds `keyword` at `at`, whose first character is known
// to be there.
bool has_keyword_at(std::string_view text, std::size_t at, std::u16string_view keyword) {
  if (text.size() - at < keyword.size()) return false;
  for (std::size_t k = 1; k < keyword.size(); ++k) {
    const auto byte = static_cast<std::uint8_t>(text[at + k]);
    if (byte >= 0x80 || static_cast<char16_t>(ASCII_UPPER[byte]) != keyword[k]) return false;
  }
  return true;
}

// Every keyword with the rule it belongs to, in rule order.
struct RuleKeyword {
  std::u16string_view keyword;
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
    for (const std::u16string_view keyword : rule.keywords) keywords[k++] = {keyword, &rule};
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
    const auto initial = static_cast<std::size_t>(RULE_KEYWORDS[k].keyword[0]);
    by_initial[initial] |= std::uint32_t{1} << k;
    by_initial[initial - 'A' + 'a'] |= std::uint32_t{1} << k;
  }
  for (std::size_t byte = 0x80; byte < by_initial.size(); ++byte) by_initial[byte] = NOT_ASCII;
  return by_initial;
}();

const NarrationRule* unicode_narration_rule(std::string_view narration) {
  const std::u16string upper = upper_case(narration);
  for (const NarrationRule& rule : NARRATION_RULES) {
    const bool matches = std::any_of(
        rule.keywords.begin(), rule.keywords.end(),
        [&upper](std::u16string_view keyword) { return upper.find(keyword) != upper.npos; });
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

std::pair<std::string, std::string> categorise_narration(std::string_view narration) {
  const NarrationRule* rule = narration_rule(narration);
  if (rule == nullptr) return {std::string(DEFAULT_VENDOR), std::string(DEFAULT_LEDGER_HEAD)};
  return {std::string(rule->vendor), std::string(rule->ledger_head)};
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
                   BankTransaction& transaction = result.transactions.emplace_back();
                   fill_transaction(transaction, line, ovector, amounts);
                   result.total_debits += transaction.debit;
                   result.total_credits += transaction.credit;
                   const NarrationRule* rule = narration_rule(transaction.narration);
                   const bool is_credit = transaction.credit > 0.0;
                   LedgerEntry& entry = result.entries.emplace_back();
                   entry.date = transaction.date;
                   entry.narration = transaction.narration;
                   entry.vendor = rule != nullptr ? rule->vendor : DEFAULT_VENDOR;
                   entry.ledger_head = rule != nullptr ? rule->ledger_head : DEFAULT_LEDGER_HEAD;
                   entry.amount = is_credit ? transaction.credit : transaction.debit;
                   entry.is_credit = is_credit;
                 });
  result.count = result.transactions.size();
  return result;
}

}  // namespace data_etl_engine::ingest
