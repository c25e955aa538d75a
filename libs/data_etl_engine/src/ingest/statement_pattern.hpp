// statement_pattern.hpp - how the statement-line pattern is spelt and compiled for PCRE2; shared
// by the transmuter and its tests, not part of the library's surface.
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pcre2.h>

namespace data_etl_engine::ingest::detail {

// What the transmuter compiles: the same matches as STATEMENT_LINE_PATTERN, with the same capture
// offsets, written so that backtracking stays linear in the length of the line. The
// verbatim pattern splits every run of white space between up to four adjacent quantifiers and
// tries every split at every place the lazy narration could end, which takes seconds on a line
// with long runs that does not match (and then gives up, losing lines that do). The rewrite
// rests on these facts about the verbatim pattern:
// - the captures never depend on how a run of white space is split, only on each run meeting its
//   minimum length, so runs are taken whole (possessively) and the minimums checked by lookaround:
//   a run that is followed directly by "BAL:" needs two characters, the one before "BAL:" one;
// - a narration ending in white space is never the first success, except a narration that is one
//   white-space character at the end of the run after the date (leaving one or two characters of
//   that run for what follows), so the narration otherwise ends on a character that is not white
//   space, and those two cases are their own alternatives (a branch reset keeps them group 2);
// - an amount never gives characters back usefully, since what follows it cannot start with one,
//   so amounts are possessive; the reference may still give characters back to a following
//   "DR:" or "CR:" written without a space (REF:ABCDR:5);
// - what follows a narration does not depend on where the match started. So when a date followed
//   by white space yields no match, every place a narration could end within the run of narration
//   characters after it has been tried, and a later date lying inside that run together with the
//   white space after it can yield none either. Such a date and its white space take eleven
//   characters, so after a failure the search resumes (the last alternative) eleven characters
//   before the end of the run; without this a line of many dates costs time quadratic in its
//   length.
// The tests compare the captures of both patterns on generated lines.
inline constexpr std::string_view STATEMENT_LINE_MATCHER =
    R"re((\d{2}[/-]\d{2}[/-]\d{4}))re"
    R"re((?|\s++([A-Za-z0-9\s/_\-.*#]*?[A-Za-z0-9/_\-.*#]))re"
    R"re(|\s+(?=\s{2}(?!\s))(\s)|\s+(?=\s{3}(?!\s))(\s))re"
    R"re(|(?=\s)(?:[A-Za-z0-9\s/_\-.*#](?=[A-Za-z0-9\s/_\-.*#]{11}))*+(*SKIP)(*FAIL)))re"
    R"re((?!\sBAL:)\s++(?:REF:(\w+)\s*+)?(?:DR:([0-9,.]++)\s*+)?(?:CR:([0-9,.]++)\s*+)?)re"
    R"re((?<=\s)BAL:([0-9,.]+))re";

// The Unicode White_Space code points, written as the contents of a character class: PCRE2's
// binary property, which compiles in about half the time of the code points listed one by one.
inline constexpr std::string_view WHITE_SPACE_CLASS_CONTENTS = R"(\p{White_Space})";

// A match of the statement-line pattern as offsets into the line, as PCRE2 gives them: start and
// end of the whole match, then of each of the six groups; PCRE2_UNSET for a group not in it.
inline constexpr std::size_t STATEMENT_MATCH_OFFSETS = 14;
using StatementMatchOffsets = std::span<PCRE2_SIZE, STATEMENT_MATCH_OFFSETS>;

// `pattern` with every `\d`, `\s` and `\w`, inside or outside brackets, spelt as the property
// classes they stand for: Nd; White_Space; L, M, Nd and Pc. PCRE2's own classes differ from these.
// Every other construct, `\Q...\E` quoting and POSIX classes included, is copied as written.
std::string spell_unicode_classes(std::string_view pattern);

struct CodeDeleter {
  void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
using CompiledCode = std::unique_ptr<pcre2_code, CodeDeleter>;

struct MatchContextDeleter {
  void operator()(pcre2_match_context* context) const noexcept {
    pcre2_match_context_free(context);
  }
};
using MatchContext = std::unique_ptr<pcre2_match_context, MatchContextDeleter>;

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

enum class Jit { compile, skip };

// Compiles `pattern`, with its class escapes spelt by `spell_unicode_classes`, in UTF mode with
// subjects allowed to hold ill-formed UTF-8 (such bytes never match any item), and unless told to
// skip it JIT-compiles it where the platform allows. Null when the pattern does not compile.
CompiledCode compile_pattern(std::string_view pattern, Jit jit = Jit::compile);

// `code` as pcre2_serialize_encode writes it (the code and its character tables); empty when
// there is no memory for it.
std::vector<std::uint8_t> serialize_code(const pcre2_code* code);

// STATEMENT_LINE_MATCHER compiled without JIT and serialised when the library was built
// (serialized_statement_pattern.cpp, written by serialize_statement_pattern.cpp with the same
// PCRE2): decoding it costs a copy, where compiling costs tens of microseconds of a run's start.
extern const std::span<const std::uint8_t> SERIALIZED_STATEMENT_LINE_MATCHER;

// The statement-line matcher compiled at construction, matched by PCRE2's interpreter, and the
// same JIT-compiled, made once, for the first text long enough to repay it: JIT compilation costs
// more than a short statement's whole parse (almost all of whose lines never reach the matcher).
// Each code is immutable once made, so threads may share the pattern.
class CompiledPattern {
 public:
  // The code decoded from `serialized` (the pattern serialised by this build's PCRE2), or, when
  // that is empty or does not decode, compiled from `pattern`.
  explicit CompiledPattern(std::string_view pattern, std::span<const std::uint8_t> serialized = {});

  bool compiled() const { return code_ != nullptr; }

  // The code to match a text of `text_size` bytes with; not null once compiled.
  const pcre2_code* code_for(std::size_t text_size) const;

  // Texts at least this long are matched by the JIT-compiled code.
  static constexpr std::size_t JIT_TEXT_BYTES = std::size_t{64} << 10U;

 private:
  std::string_view pattern_;
  CompiledCode code_;
  mutable std::once_flag jit_once_;
  mutable CompiledCode jit_code_;
};

}  // namespace data_etl_engine::ingest::detail
