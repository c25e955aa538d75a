// plain_line_matcher.cpp - the plain statement line read in one pass.
#include "ingest/plain_line_matcher.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <vantorell_text/white_space.hpp>

#include "ingest/amount_rule.hpp"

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

}  // namespace

bool match_plain_line(std::string_view line, StatementMatchOffsets offsets,
                      PlainLineAmounts& amounts) {
  constexpr std::size_t DATE_LENGTH = 10;
  if (line.size() <= DATE_LENGTH) return false;
  for (std::size_t k = 0; k < DATE_LENGTH; ++k) {
    if (!in_class(line[k], k == 2 || k == 5 ? DATE_SEPARATOR : DIGIT)) return false;
  }
  if (white_space_length(line, DATE_LENGTH) == 0) return false;

  // The date's white space is taken whole, so the narration starts at the next character. Its
  // shortest end that lets the rest match is the start of the first white-space run followed by
  // a marker: everything the rest of the pattern reads before its first marker is white space.
  const std::size_t narration_start = white_space_run(line, DATE_LENGTH).end;
  if (narration_start == line.size() || !in_class(line[narration_start], NARRATION_MARK))
    return false;
  std::size_t narration_end = 0;
  std::size_t narration_space = 0;  // in characters
  std::size_t at = narration_start + 1;
  while (narration_end == 0) {
    if (at == line.size()) return false;
    if (in_class(line[at], NARRATION_MARK)) {
      ++at;
    } else if (white_space_length(line, at) != 0) {
      const vantorell_text::WhiteSpaceRun run = white_space_run(line, at);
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
    if (end == start || end == line.size() || white_space_length(line, end) == 0) return;
    if (amount != nullptr) *amount = read;
    offsets[2 * group] = start;
    offsets[2 * group + 1] = end;
    at = white_space_run(line, end).end;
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

}  // namespace data_etl_engine::ingest::detail
