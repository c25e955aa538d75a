// plain_line_matcher.cpp - the plain statement line read in one pass.
#include "ingest/plain_line_matcher.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include <vantorell_text/white_space.hpp>

#include "ingest/amount_rule.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace data_etl_engine::ingest::detail {

using vantorell_text::white_space_length;
using vantorell_text::white_space_run;

namespace {

// The ASCII classes the statement-line pattern reads, as bits of one table entry per byte; bytes
// from 0x80 up are in none of them. White space is the text module's.
enum CharacterClass : std::uint8_t {
  DIGIT = 1U << 0U,
  DATE_SEPARATOR = 1U << 1U,
  NARRATION_MARK = 1U << 2U,  // a narration character other than white space
  WORD = 1U << 3U,
  AMOUNT = 1U << 4U,
  IN_MATCH = 1U << 5U,  // may stand anywhere in a match: any of the above, ":" and white space
  NARRATION_OR_SPACE = 1U << 6U,  // a narration character: a mark or ASCII white space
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
  add("/-", DATE_SEPARATOR);
  add("/_-.*#", NARRATION_MARK);
  add("_", WORD);
  add(",.", AMOUNT);
  for (std::size_t byte = 0; byte < classes.size(); ++byte) {
    if (classes[byte] != 0 || byte >= 0x80 ||
        vantorell_text::is_ascii_white_space(static_cast<unsigned char>(byte))) {
      classes[byte] = static_cast<std::uint8_t>(classes[byte] | IN_MATCH);
    }
  }
  add(":", IN_MATCH);
  for (std::size_t byte = 0; byte < classes.size(); ++byte) {
    if ((classes[byte] & NARRATION_MARK) != 0 ||
        vantorell_text::is_ascii_white_space(static_cast<unsigned char>(byte))) {
      classes[byte] = static_cast<std::uint8_t>(classes[byte] | NARRATION_OR_SPACE);
    }
  }
  return classes;
}();

bool in_class(char c, std::uint8_t class_bits) {
  return (CHARACTER_CLASSES[static_cast<std::uint8_t>(c)] & class_bits) != 0;
}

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

// A plain line is read in the pattern's order, each part by a step of its own: the date, the
// narration, the optional parts (reference, debit, credit) and the balance.
constexpr std::size_t DATE_LENGTH = 10;
constexpr std::string_view REFERENCE_MARKER = "REF:";
constexpr std::string_view DEBIT_MARKER = "DR:";
constexpr std::string_view CREDIT_MARKER = "CR:";
constexpr std::string_view BALANCE_MARKER = "BAL:";
// Capture groups of the optional parts.
constexpr std::size_t REFERENCE_GROUP = 3;
constexpr std::size_t DEBIT_GROUP = 4;
constexpr std::size_t CREDIT_GROUP = 5;

// Whether an ASCII date starts at byte `at`.
bool has_date_at(std::string_view line, std::size_t at) {
  if (line.size() - at < DATE_LENGTH) return false;
  for (std::size_t k = 0; k < DATE_LENGTH; ++k) {
    if (!in_class(line[at + k], k == 2 || k == 5 ? DATE_SEPARATOR : DIGIT)) return false;
  }
  return true;
}

// The length of the Devanagari digit (U+0966 to U+096F, three bytes) at byte `at`, or 0.
constexpr std::size_t DEVANAGARI_DIGIT_LENGTH = 3;
std::size_t devanagari_digit_length(std::string_view line, std::size_t at) {
  const bool digit = line.size() - at >= DEVANAGARI_DIGIT_LENGTH && line[at] == '\xE0' &&
                     line[at + 1] == '\xA5' && line[at + 2] >= '\xA6' && line[at + 2] <= '\xAF';
  return digit ? DEVANAGARI_DIGIT_LENGTH : 0;
}

// The end of the date at the very start, followed by white space, or 0 when there is none. Its
// digits are ASCII or Devanagari, the digits statements printed in Hindi use; dates in other
// digits are left to the compiled pattern.
std::size_t date_end(std::string_view line) {
  if (line.size() > DATE_LENGTH && has_date_at(line, 0)) {
    return white_space_length(line, DATE_LENGTH) != 0 ? DATE_LENGTH : 0;
  }
  std::size_t at = 0;
  for (std::size_t k = 0; k < DATE_LENGTH; ++k) {
    if (at == line.size()) return 0;
    if (k == 2 || k == 5) {
      if (!in_class(line[at], DATE_SEPARATOR)) return 0;
      ++at;
    } else if (in_class(line[at], DIGIT)) {
      ++at;
    } else {
      const std::size_t length = devanagari_digit_length(line, at);
      if (length == 0) return 0;
      at += length;
    }
  }
  return at < line.size() && white_space_length(line, at) != 0 ? at : 0;
}

constexpr std::size_t NO_DATE = std::string_view::npos;

// What one pass over a line that is not plain tells: where its first ASCII date starts, if only
// ASCII comes before it, and whether some stretch of characters that may stand in a match holds
// "BAL:" after a place where a date may start (an ASCII date, or a byte from 0x80 up, which may be
// a digit of another script).
struct LineScreen {
  std::size_t first_date = NO_DATE;
  bool may_match = false;
};

#if defined(__SSE2__)
// The places among the sixteen from `at` where screen_line has something to do, as bits: a
// character that may stand in no match, a byte from 0x80 up, a digit two bytes before a "/" or
// "-" (where a date may start), and a "BAL:". At every other place it does nothing. Reads up to
// nineteen bytes from `at`.
unsigned screen_places(std::string_view line, std::size_t at) {
  const auto load = [&line, at](std::size_t offset) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at + offset));
  };
  const auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const auto within = [](__m128i bytes, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  const __m128i here = load(0);
  const __m128i folded = _mm_or_si128(here, _mm_set1_epi8(0x20));
  // ASCII that may stand in a match: white space, letters, digits and "#*,-./:_".
  const __m128i in_match = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(within(here, '\t', '\r'), is(here, ' ')),
                   _mm_or_si128(is(here, '#'), is(here, '*'))),
      _mm_or_si128(_mm_or_si128(within(here, ',', ':'), within(folded, 'a', 'z')), is(here, '_')));
  // Bytes from 0x80 up are negative, so their sign bits mark them.
  const __m128i other =
      _mm_or_si128(_mm_andnot_si128(in_match, _mm_cmpgt_epi8(here, _mm_set1_epi8(-1))),
                   _mm_cmplt_epi8(here, _mm_setzero_si128()));
  const __m128i separator_after_two = is(_mm_or_si128(load(2), _mm_set1_epi8(0x02)), '/');
  const __m128i date = _mm_and_si128(within(here, '0', '9'), separator_after_two);
  const __m128i balance = _mm_and_si128(_mm_and_si128(is(here, 'B'), is(load(1), 'A')),
                                        _mm_and_si128(is(load(2), 'L'), is(load(3), ':')));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(other, date), balance)));
}
#endif

LineScreen screen_line(std::string_view line) {
  LineScreen screen;
  bool ascii = true;  // so far
  bool date = false;  // in the stretch so far
  // One place of the line, as the pattern's classes tell; true once the screen is settled.
  const auto screen_place = [&](std::size_t at) {
    const char c = line[at];
    if (!in_class(c, IN_MATCH)) {
      date = false;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      date = true;
    } else if (in_class(c, DIGIT)) {
      if (has_date_at(line, at)) {
        if (ascii && screen.first_date == NO_DATE) screen.first_date = at;
        date = true;
      }
    } else if (date && c == 'B' && has_at(line, at, BALANCE_MARKER)) {
      screen.may_match = true;
      return true;  // the first date, if any, came before
    }
    return false;
  };
  std::size_t at = 0;
#if defined(__SSE2__)
  // Sixteen places a step, only those with something to do visited.
  constexpr std::size_t LANES = sizeof(__m128i);
  constexpr std::size_t READ_AHEAD = 3;
  for (; at + LANES + READ_AHEAD <= line.size(); at += LANES) {
    for (unsigned places = screen_places(line, at); places != 0; places &= places - 1) {
      if (screen_place(at + static_cast<std::size_t>(std::countr_zero(places)))) return screen;
    }
  }
#endif
  for (; at < line.size(); ++at) {
    if (screen_place(at)) return screen;
  }
  return screen;
}

// The length of the letter at byte `at` if it is one of those that references of names in other
// alphabets are written in and that are letters in every Unicode version: Latin-1's and Latin
// Extended-A's, and the basic Greek and Cyrillic ones (two bytes each); 0 for any other character.
constexpr std::size_t OTHER_LETTER_LENGTH = 2;
std::size_t other_letter_length(std::string_view line, std::size_t at) {
  if (line.size() - at < OTHER_LETTER_LENGTH) return 0;
  const auto lead = static_cast<unsigned char>(line[at]);
  const auto next = static_cast<unsigned char>(line[at + 1]);
  if (lead < 0xC3 || lead > 0xD1 || (next & 0xC0U) != 0x80) return 0;
  const unsigned c = ((lead & 0x1FU) << 6U) | (next & 0x3FU);
  const auto within = [c](unsigned low, unsigned high) { return c >= low && c <= high; };
  const bool letter = within(0xC0, 0xD6) || within(0xD8, 0xF6) || within(0xF8, 0x17F) ||
                      within(0x391, 0x3A1) || within(0x3A3, 0x3A9) || within(0x3AC, 0x3CE) ||
                      within(0x410, 0x44F);
  return letter ? OTHER_LETTER_LENGTH : 0;
}

// The end of a reference that starts at `start`: a run of word characters, those of ASCII and the
// letters of other_letter_length. Where it stops at another character from 0x80 up that is not
// white space (maybe a word character), no part follows it and the line is left to the pattern.
// A run that ends in
// "DR" or "CR" just before a ":" gives those two letters back to the debit or credit written
// against it ("REF:UTR123DR:5"): the longest reference the rest can follow, since no shorter one
// leaves a marker or white space after it.
std::size_t reference_end(std::string_view line, std::size_t start) {
  std::size_t end = start;
  for (;;) {
    while (end < line.size() && in_class(line[end], WORD)) ++end;
    if (end == line.size()) break;
    const std::size_t length = other_letter_length(line, end);
    if (length == 0) break;
    end += length;
  }
  if (end - start > 2 && end < line.size() && line[end] == ':' && line[end - 1] == 'R' &&
      (line[end - 2] == 'D' || line[end - 2] == 'C')) {
    end -= 2;
  }
  return end;
}

struct Narration {
  std::size_t end = 0;    // 0: the line has no narration that the rest could follow
  std::size_t space = 0;  // the white-space run after it, in characters
  std::size_t next = 0;   // the marker after that run
};

// The first byte at or after `at` that is neither a narration mark nor ASCII white space; the size
// of the line when there is none. Where the CPU has SSE2, sixteen bytes are tested at a time by
// ranges of signed bytes, in which every byte from 0x80 up is negative and so in none of them.
std::size_t narration_run_end(std::string_view line, std::size_t at) {
#if defined(__SSE2__)
  constexpr std::size_t LANES = sizeof(__m128i);
  const auto at_least = [](__m128i bytes, char low) {
    return _mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(low - 1)));
  };
  const auto at_most = [](__m128i bytes, char high) {
    return _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(high + 1)));
  };
  const auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  for (; at + LANES <= line.size(); at += LANES) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
    // A letter with the 0x20 bit set is its lower-case form; "-./" and the digits are adjacent.
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_and_si128(at_least(folded, 'a'), at_most(folded, 'z'));
    const __m128i digit_or_mark = _mm_and_si128(at_least(bytes, '-'), at_most(bytes, '9'));
    const __m128i control_space = _mm_and_si128(at_least(bytes, '\t'), at_most(bytes, '\r'));
    const __m128i others = _mm_or_si128(_mm_or_si128(is(bytes, ' '), is(bytes, '_')),
                                        _mm_or_si128(is(bytes, '*'), is(bytes, '#')));
    const __m128i in_run =
        _mm_or_si128(_mm_or_si128(letter, digit_or_mark), _mm_or_si128(control_space, others));
    const unsigned outside = ~static_cast<unsigned>(_mm_movemask_epi8(in_run)) & 0xFFFFU;
    if (outside != 0) return at + static_cast<std::size_t>(std::countr_zero(outside));
  }
#endif
  while (at < line.size() && in_class(line[at], NARRATION_OR_SPACE)) ++at;
  return at;
}

// read_narration for any narration, white space beyond ASCII included, a character at a time.
Narration read_any_narration(std::string_view line, std::size_t start) {
  std::size_t at = start + 1;
  for (;;) {
    if (at == line.size()) return {};
    if (in_class(line[at], NARRATION_MARK)) {
      ++at;
    } else if (white_space_length(line, at) != 0) {
      const vantorell_text::WhiteSpaceRun run = white_space_run(line, at);
      if (run.end < line.size() && is_marker_at(line, run.end)) {
        return {at, run.characters, run.end};
      }
      at = run.end;
    } else {
      return {};
    }
  }
}

// The narration that starts at `start`. Its shortest end that lets the rest match is the start of
// the first white-space run followed by a marker: everything the rest of the pattern reads before
// its first marker is white space. Every marker ends in ":", which no narration holds, so in a
// stretch of narration marks and ASCII white space that first marker is the one whose ":" ends
// the stretch, if any; a byte from 0x80 up (maybe white space) leaves it to the careful reading.
Narration read_narration(std::string_view line, std::size_t start) {
  if (start == line.size() || !in_class(line[start], NARRATION_MARK)) return {};
  const std::size_t stop = narration_run_end(line, start + 1);
  if (stop == line.size()) return {};
  if (static_cast<unsigned char>(line[stop]) >= 0x80) return read_any_narration(line, start);
  if (line[stop] != ':') return {};
  // The marker's letters, then white space between them and the narration's first character.
  std::size_t marker = 0;
  if (stop - start >= 5 && (has_at(line, stop - 3, "REF") || has_at(line, stop - 3, "BAL"))) {
    marker = stop - 3;
  } else if (stop - start >= 4 && line[stop - 1] == 'R' &&
             (line[stop - 2] == 'D' || line[stop - 2] == 'C')) {
    marker = stop - 2;
  }
  if (marker == 0 ||
      !vantorell_text::is_ascii_white_space(static_cast<unsigned char>(line[marker - 1]))) {
    return {};
  }
  std::size_t end = marker - 1;
  while (vantorell_text::is_ascii_white_space(static_cast<unsigned char>(line[end - 1]))) --end;
  return {end, marker - end, marker};
}

// Whether the white space (ASCII or not) or the ASCII byte at `at` may be what stands before a
// marker: bytes from 0x80 up may end a white-space character of their own.
bool may_end_white_space(std::string_view line, std::size_t at) {
  return static_cast<unsigned char>(line[at]) >= 0x80 ||
         vantorell_text::is_ascii_white_space(static_cast<unsigned char>(line[at]));
}

// Whether no match can start at the date that ends at byte `end`. Up to the ":" of its first
// marker, a match holds nothing but white space and narration characters, and that marker stands
// after white space; so where the stretch of such characters after the date ends at another
// character, or at a ":" that ends no marker after white space, the date starts no match.
bool date_starts_no_match(std::string_view line, std::size_t end) {
  if (end == line.size() || white_space_length(line, end) == 0) return true;
  std::size_t at = end;
  while (at < line.size()) {
    if (in_class(line[at], NARRATION_OR_SPACE)) {
      ++at;
    } else if (const std::size_t length = white_space_length(line, at); length != 0) {
      at += length;
    } else {
      break;
    }
  }
  if (at == line.size() || line[at] != ':') return true;
  const bool long_marker =
      at - end >= 4 && (has_at(line, at - 3, "REF") || has_at(line, at - 3, "BAL"));
  const bool short_marker =
      at - end >= 3 && line[at - 1] == 'R' && (line[at - 2] == 'D' || line[at - 2] == 'C');
  return !(long_marker && may_end_white_space(line, at - 4)) &&
         !(short_marker && may_end_white_space(line, at - 3));
}

// Whether a date other than the one in [first, first_end) may start somewhere in the line. Every
// date has a "/" or "-" after its first two digits; one that has ASCII before it other than two
// digits, or ASCII after it that does not complete a date, starts none. Bytes from 0x80 up may be
// digits of other scripts and leave the question open.
bool may_hold_another_date(std::string_view line, std::size_t first, std::size_t first_end) {
  const auto ascii = [&line](std::size_t at) {
    return static_cast<unsigned char>(line[at]) < 0x80;
  };
  for (std::size_t at = 2; at < line.size(); ++at) {
    if (!in_class(line[at], DATE_SEPARATOR) || (at >= first && at < first_end)) continue;
    if (!ascii(at - 2) || !ascii(at - 1)) return true;
    if (!in_class(line[at - 2], DIGIT) || !in_class(line[at - 1], DIGIT)) continue;
    // The rest of an ASCII date takes seven more bytes; a character from 0x80 up takes more.
    constexpr std::size_t REST = DATE_LENGTH - 3;
    if (line.size() - at <= REST) continue;
    for (std::size_t k = 1; k <= REST; ++k) {
      if (!ascii(at + k)) return true;
    }
    if (has_date_at(line, at - 2)) return true;
  }
  return false;
}

}  // namespace

bool match_plain_line(std::string_view line, StatementMatchOffsets offsets,
                      PlainLineAmounts& amounts) {
  const std::size_t date = date_end(line);
  if (date == 0) return false;

  // The date's white space is taken whole, so the narration starts at the next character.
  const std::size_t narration_start = white_space_run(line, date).end;
  const Narration narration = read_narration(line, narration_start);
  if (narration.end == 0) return false;
  std::size_t at = narration.next;

  std::fill(offsets.begin(), offsets.end(), PCRE2_UNSET);
  amounts = PlainLineAmounts{0.0, 0.0, 0.0};
  bool any_part = false;
  // An optional part is taken when its text, [start, end), is not empty and white space follows
  // it, or the next part's marker `joined` (columns run together); otherwise the line is left for
  // what follows to decide.
  const auto take_part = [&](std::size_t group, std::size_t start, std::size_t end,
                             std::string_view joined) {
    if (end == start || end == line.size()) return false;
    if (white_space_length(line, end) != 0) {
      at = white_space_run(line, end).end;
    } else if (!joined.empty() && has_at(line, end, joined)) {
      at = end;
    } else {
      return false;
    }
    offsets[2 * group] = start;
    offsets[2 * group + 1] = end;
    any_part = true;
    return true;
  };
  // A debit or credit: its marker and an amount, read by the quick rule on the way.
  const auto take_amount = [&](std::string_view marker, std::size_t group, std::string_view joined,
                               std::optional<double>& amount) {
    if (!has_at(line, at, marker)) return;
    const std::size_t start = at + marker.size();
    const QuickAmount quick = read_quick_amount(line.substr(start));
    if (take_part(group, start, start + quick.length, joined)) amount = quick.value;
  };

  if (has_at(line, at, REFERENCE_MARKER)) {
    const std::size_t start = at + REFERENCE_MARKER.size();
    const std::size_t end = reference_end(line, start);
    // The marker a reference that gave letters back stands against.
    const std::string_view joined = has_at(line, end, DEBIT_MARKER) ? DEBIT_MARKER : CREDIT_MARKER;
    take_part(REFERENCE_GROUP, start, end, joined);
  }
  take_amount(DEBIT_MARKER, DEBIT_GROUP, CREDIT_MARKER, amounts.debit);
  take_amount(CREDIT_MARKER, CREDIT_GROUP, {}, amounts.credit);

  // Without any part, the white space after the narration must serve both the run the narration
  // needs after it and the one before "BAL:".
  if (!has_at(line, at, BALANCE_MARKER) || (!any_part && narration.space < 2)) return false;
  const std::size_t balance_start = at + BALANCE_MARKER.size();
  const QuickAmount balance = read_quick_amount(line.substr(balance_start));
  if (balance.length == 0) return false;
  const std::size_t balance_end = balance_start + balance.length;
  amounts.balance = balance.value;

  offsets[0] = 0;
  offsets[1] = balance_end;
  offsets[2] = 0;
  offsets[3] = date;
  offsets[4] = narration_start;
  offsets[5] = narration.end;
  offsets[12] = balance_start;
  offsets[13] = balance_end;
  return true;
}

QuickReading read_other_line(std::string_view line, StatementMatchOffsets offsets,
                             PlainLineAmounts& amounts) {
  const LineScreen screen = screen_line(line);
  if (!screen.may_match) return QuickReading::no_match;
  // Text before the first date: no match starts earlier, so a plain line from there is it.
  const std::size_t date = screen.first_date;
  if (date != NO_DATE && date != 0 && match_plain_line(line.substr(date), offsets, amounts)) {
    for (PCRE2_SIZE& offset : offsets) {
      if (offset != PCRE2_UNSET) offset += date;
    }
    return QuickReading::match;
  }
  // The first date, of ASCII digits with nothing but ASCII before it, when the text after it rules
  // it out and no other date may start a match.
  if (date != NO_DATE && date_starts_no_match(line, date + DATE_LENGTH) &&
      !may_hold_another_date(line, date, date + DATE_LENGTH)) {
    return QuickReading::no_match;
  }
  return QuickReading::undecided;
}

}  // namespace data_etl_engine::ingest::detail
