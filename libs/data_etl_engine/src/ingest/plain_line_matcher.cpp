// plain_line_matcher.cpp - the plain statement line read in one pass, and the White_Space
// characters of statement lines: their lengths and the trimming of both ends.
#include "ingest/plain_line_matcher.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ingest/amount_rule.hpp"

namespace data_etl_engine::ingest::detail {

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

}  // namespace data_etl_engine::ingest::detail
