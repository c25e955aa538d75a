// statement_line_matcher_test.cpp - the compiled statement-line pattern: its Unicode classes, and
// the rewritten matcher against the pattern as written.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <data_etl_engine/ingest/bank_pdf_transmuter.hpp>
#include <vantorell_text/utf8.hpp>

#include "ingest/amount_rule.hpp"
#include "ingest/plain_line_matcher.hpp"
#include "ingest/statement_pattern.hpp"

namespace data_etl_engine::ingest::detail {
namespace {

class Compiled {
 public:
  explicit Compiled(std::string_view pattern)
      : code_(compile_pattern(pattern)),
        data_(code_ ? pcre2_match_data_create_from_pattern(code_.get(), nullptr) : nullptr) {}

  bool ok() const { return code_ && data_; }

  // pcre2_match's result and, when it matched, the offsets of the whole match and all groups
  // (PCRE2_UNSET for a group that took no part).
  std::vector<PCRE2_SIZE> search(std::string_view subject, int* result) const {
    *result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                          0, 0, data_.get(), nullptr);
    std::vector<PCRE2_SIZE> offsets;
    if (*result <= 0) return offsets;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_.get());
    const std::size_t pairs = pcre2_get_ovector_count(data_.get());
    for (std::size_t i = 0; i < 2 * pairs; ++i) {
      offsets.push_back(i < 2 * static_cast<std::size_t>(*result) ? ovector[i] : PCRE2_UNSET);
    }
    return offsets;
  }

  bool matches(std::string_view subject) const {
    int result = 0;
    search(subject, &result);
    return result > 0;
  }

 private:
  CompiledCode code_;
  MatchData data_;
};

std::string utf8(UChar32 c) {
  std::string bytes;
  vantorell_text::append_utf8(bytes, static_cast<char32_t>(c));
  return bytes;
}

bool in_general_categories(UChar32 c, std::uint32_t mask) { return (U_GET_GC_MASK(c) & mask) != 0; }

TEST(UnicodeClassesTest, EscapesMatchExactlyTheirPropertySets) {
  struct Class {
    std::string_view escape;
    bool (*holds)(UChar32);
  };
  const Class classes[] = {
      {R"(\d)", [](UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }},
      {R"(\s)",
       [](UChar32 c) { return static_cast<bool>(u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)); }},
      {R"(\w)",
       [](UChar32 c) {
         return in_general_categories(c, U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK);
       }},
  };
  struct Form {
    Compiled compiled;
    bool negated;
    bool (*holds)(UChar32);
    std::string pattern;
    std::uint64_t wrong = 0;
    std::string examples;
  };
  std::vector<Form> forms;
  for (const Class& c : classes) {
    const std::string escape(c.escape);
    for (const auto& [pattern, negated] : {std::pair{R"(\A)" + escape + R"(\z)", false},
                                           std::pair{R"(\A[)" + escape + R"(]\z)", false},
                                           std::pair{R"(\A[^)" + escape + R"(]\z)", true}}) {
      forms.push_back(Form{Compiled(pattern), negated, c.holds, pattern, 0, {}});
      ASSERT_TRUE(forms.back().compiled.ok()) << pattern;
    }
  }
  const Compiled unassigned(R"(\A\p{Cn}\z)");
  ASSERT_TRUE(unassigned.ok());

  // Only code points both libraries know are compared: their Unicode versions may differ.
  std::uint64_t compared = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || u_charType(c) == U_UNASSIGNED) continue;
    const std::string text = utf8(c);
    if (unassigned.matches(text)) continue;
    ++compared;
    for (Form& form : forms) {
      if (form.compiled.matches(text) != (form.holds(c) != form.negated)) {
        if (++form.wrong <= 8) {
          std::array<char, 8> hex{};
          const auto end = std::to_chars(hex.begin(), hex.end(), c, 16).ptr;
          form.examples.append(" U+").append(hex.begin(), end);
        }
      }
    }
  }
  EXPECT_GT(compared, 140000U);
  for (const Form& form : forms) {
    EXPECT_EQ(0U, form.wrong) << form.pattern << " disagrees with ICU at" << form.examples;
  }
}

TEST(SpellUnicodeClassesTest, EscapesKeepTheirMeaningAmongOtherConstructs) {
  struct Case {
    std::string_view pattern;
    std::string_view subject;
    bool matches;
  };
  const Case cases[] = {
      {R"(\A\d\z)", "\xD9\xA3", true},         // ARABIC-INDIC DIGIT THREE
      {R"(\A\d\z)", "\xC2\xB2", false},        // SUPERSCRIPT TWO is not Nd
      {R"(\A\w\z)", "\xCC\x81", true},         // a combining mark
      {R"(\A\w\z)", "\xC2\xBD", false},        // VULGAR FRACTION ONE HALF is No
      {R"(\A\s\z)", "\xE1\xA0\x8E", false},    // MONGOLIAN VOWEL SEPARATOR is no longer white space
      {R"(\A\s\z)", "\xC2\x85", true},         // NEXT LINE
      {R"(\A[a\d]{2}\z)", "a\xD9\xA3", true},  // an escape among other members
      {R"(\A[]\d]\z)", "]", true},             // "]" first in a class is a member
      {R"(\A[]\d]\z)", "\xD9\xA3", true},
      {R"(\A[^]\s]\z)", "]", false},
      {R"(\A[^]\s]\z)", "x", true},
      {R"(\A[\]\s]\z)", "]", true},  // an escaped "]" does not close the class
      {R"(\A[\]\s]\z)", "\xE3\x80\x80", true},
      {R"(\A[[:alpha:]\d]\z)", "\xD9\xA3", true},  // a POSIX class keeps its brackets
      {R"(\A[[:alpha:]\d]\z)", "q", true},
      {R"(\A\\d\z)", "\\d", true},               // an escaped backslash and a plain d
      {R"(\A\Q\d\E\d\z)", "\\d\xD9\xA3", true},  // quoted text stays literal
      {R"(\A\Q\d\z)", "\\d\\z", true},           // quoting to the end
      {R"(\A\D\z)", "5", false},                 // other escapes are PCRE2's own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Compiled compiled(c.pattern);
    ASSERT_TRUE(compiled.ok());
    EXPECT_EQ(c.matches, compiled.matches(c.subject)) << spell_unicode_classes(c.pattern);
  }
}

// Random choices for generated lines, from a fixed seed.
class LineGenerator {
 public:
  LineGenerator(std::uint64_t seed, std::vector<std::string_view> white)
      : random_(seed), white_(std::move(white)) {}

  // A number from 0 to `count` - 1.
  std::size_t below(std::size_t count) { return static_cast<std::size_t>(random_() % count); }
  bool chance(unsigned one_in) { return below(one_in) == 0; }
  std::string_view pick(const std::vector<std::string_view>& choices) {
    return choices[below(choices.size())];
  }
  // A run of `least` to `most` white-space characters.
  std::string run(std::size_t least, std::size_t most) {
    std::string text;
    const std::size_t count = least + below(most - least + 1);
    for (std::size_t i = 0; i < count; ++i) text += pick(white_);
    return text;
  }

 private:
  std::mt19937_64 random_;
  std::vector<std::string_view> white_;
};

// The rewritten matcher must give exactly the captures of the pattern as written.
class StatementLineMatcherTest : public testing::Test {
 protected:
  void expect_same_captures(std::string_view line) {
    int reference_result = 0;
    int matcher_result = 0;
    const std::vector<PCRE2_SIZE> expected = reference_.search(line, &reference_result);
    const std::vector<PCRE2_SIZE> actual = matcher_.search(line, &matcher_result);
    ASSERT_TRUE(reference_result > 0 || reference_result == PCRE2_ERROR_NOMATCH)
        << "the reference gave up on " << testing::PrintToString(std::string(line));
    ++lines_;
    if (reference_result > 0) ++matched_;
    EXPECT_EQ(reference_result, matcher_result) << testing::PrintToString(std::string(line));
    EXPECT_EQ(expected, actual) << testing::PrintToString(std::string(line));
    // The matcher for plain lines may decline any line, but what it finds must be the match.
    std::array<PCRE2_SIZE, STATEMENT_MATCH_OFFSETS> plain{};
    PlainLineAmounts amounts;
    if (match_plain_line(line, plain, amounts)) {
      ++plain_matched_;
      EXPECT_EQ(expected, std::vector<PCRE2_SIZE>(plain.begin(), plain.end()))
          << "plain-line match of " << testing::PrintToString(std::string(line));
      // Each amount read on the way is the amount rule's reading of its group, or 0.0 for a
      // group not in the match.
      const std::optional<double> read[] = {amounts.debit, amounts.credit, amounts.balance};
      for (std::size_t group = 4; group <= 6; ++group) {
        if (!read[group - 4] || HasFailure()) continue;
        const PCRE2_SIZE start = plain[2 * group];
        const double expected_amount =
            start == PCRE2_UNSET ? 0.0
                                 : parse_amount(line.substr(start, plain[2 * group + 1] - start));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(expected_amount),
                  std::bit_cast<std::uint64_t>(*read[group - 4]))
            << "group " << group << " of " << testing::PrintToString(std::string(line));
      }
    }
    // The quick reading may leave any line undecided, but what it decides must be the pattern's.
    std::array<PCRE2_SIZE, STATEMENT_MATCH_OFFSETS> quick{};
    const QuickReading reading = read_line_quickly(line, quick, amounts);
    if (reading == QuickReading::match) {
      ++quick_matched_;
      EXPECT_EQ(expected, std::vector<PCRE2_SIZE>(quick.begin(), quick.end()))
          << "quick reading of " << testing::PrintToString(std::string(line));
    } else if (reading == QuickReading::no_match) {
      ++quick_unmatched_;
      EXPECT_EQ(PCRE2_ERROR_NOMATCH, reference_result)
          << "quick reading found no match in " << testing::PrintToString(std::string(line));
    }
  }

  Compiled reference_{STATEMENT_LINE_PATTERN};
  Compiled matcher_{STATEMENT_LINE_MATCHER};
  std::uint64_t lines_ = 0;
  std::uint64_t matched_ = 0;
  std::uint64_t plain_matched_ = 0;
  std::uint64_t quick_matched_ = 0;
  std::uint64_t quick_unmatched_ = 0;
};

TEST_F(StatementLineMatcherTest, EveryShortLineOfTokens) {
  ASSERT_TRUE(reference_.ok() && matcher_.ok());
  const std::vector<std::string_view> tokens = {
      " ", "\t", "a",          "REF:",     "DR:", "CR:", "BAL:", "1",
      ",", ":",  "01/10/2026", "\xC2\xA0", "x1",  "DR",  "_"};
  const std::vector<std::string_view> prefixes = {
      "", "01/10/2026", "01/10/2026 ", "01/10/2026   ", "01/10/2026 a ", "01/10/2026 a REF:x"};
  constexpr std::size_t MOST_TOKENS = 4;
  std::vector<std::size_t> index;
  for (std::size_t length = 0; length <= MOST_TOKENS; ++length) {
    index.assign(length, 0);
    bool more = true;
    while (more) {
      for (const std::string_view prefix : prefixes) {
        std::string line(prefix);
        for (const std::size_t i : index) line += tokens[i];
        expect_same_captures(line);
        if (HasFailure()) return;
      }
      // The next combination, like an odometer.
      more = false;
      for (std::size_t k = length; k-- > 0;) {
        if (++index[k] < tokens.size()) {
          more = true;
          break;
        }
        index[k] = 0;
      }
    }
  }
  EXPECT_GT(matched_, 0U);
  EXPECT_GT(plain_matched_, matched_ / 4);
  EXPECT_GT(quick_unmatched_, lines_ / 2);
}

TEST_F(StatementLineMatcherTest, GeneratedStatementLines) {
  ASSERT_TRUE(reference_.ok() && matcher_.ok());
  LineGenerator generate(20261001, {" ", " ", "\t", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xAF"});
  const std::vector<std::string_view> narration = {
      "a", "UPI", "/", "_", "-", ".", "*", "#", "1", "DR", "CR", "REF", "BAL", "x", "&", ":",
      "\xC3\xA9", "01/10/2026",
      // Devanagari: a letter, a digit, a date.
      "\xE0\xA4\xB0", "\xE0\xA5\xA7", "\xE0\xA5\xA7\xE0\xA5\xA6/10/2026"};
  const std::vector<std::string_view> word = {
      "a", "B", "1", "_", "DR:", "CR:", "\xC3\xA9", "e\xCC\x81", "\xE2\x80\xBF", ":", "BAL:",
      // Letters of other alphabets, read quickly, and characters just outside their ranges: signs
      // (U+00D7, U+00F7), letters beyond them (U+00AA, U+0180, U+0386, U+03CF, U+0400), a code
      // point not assigned (U+03A2), a lead byte without its continuation.
      "\xC3\x98", "\xC5\xBF", "\xCE\x91", "\xCE\xA9", "\xCE\xAC", "\xCF\x8E", "\xD0\x90",
      "\xD1\x8F", "\xC3\x97", "\xC3\xB7", "\xC2\xAA", "\xC6\x80", "\xCE\x86", "\xCF\x8F",
      "\xD0\x80", "\xCE\xA2", "\xC3"};
  const std::vector<std::string_view> amount = {"1", ",", ".", "5", "00", "x", ":", "BAL:"};
  const std::vector<std::string_view> dates = {
      "01/10/2026",        "01-10-2026",        "1/10/2026",  "\xD9\xA1\xD9\xA2/10/2026",
      "01/1\xD9\xA0/2026", "01/10/202\xD9\xA6", "01/10/20266"};
  const std::vector<std::string_view> markers = {"REF:", "DR:", "CR:"};

  // Up to three statement-like pieces, joined by narration characters or others: a later date
  // may then sit in the narration of an earlier one that fails.
  const std::vector<std::string_view> joiners = {" ", "  ", "a", "/", "01/", "&", ":"};
  for (int n = 0; n < 200000; ++n) {
    std::string line;
    const auto part = [&](std::string_view marker, const std::vector<std::string_view>& body) {
      if (generate.chance(2)) return;
      line += marker;
      for (std::size_t pieces = generate.below(4); pieces > 0; --pieces)
        line += generate.pick(body);
      line += generate.run(0, 4);
    };
    for (std::size_t piece = 0, pieces = 1 + generate.below(3); piece < pieces; ++piece) {
      if (piece > 0) line += generate.pick(joiners);
      if (generate.chance(4)) line += generate.pick(narration);
      line += generate.pick(dates);
      line += generate.run(0, 5);
      for (std::size_t words = generate.below(5); words > 0; --words) {
        line += generate.pick(narration);
        if (generate.chance(3)) line += generate.run(1, 3);
      }
      line += generate.run(0, 5);
      if (generate.chance(5)) {
        for (int i = 0; i < 3; ++i) part(generate.pick(markers), amount);
      } else {
        part("REF:", word);
        part("DR:", amount);
        part("CR:", amount);
      }
      if (!generate.chance(8)) {
        line += "BAL:";
        for (std::size_t digits = generate.below(4); digits > 0; --digits)
          line += generate.pick(amount);
      }
      if (generate.chance(4)) line.append(generate.run(0, 3)).append(generate.pick(narration));
    }
    expect_same_captures(line);
    if (HasFailure()) return;
  }
  // The generator must reach both outcomes often, and plain lines among the matches.
  EXPECT_GT(matched_, lines_ / 20);
  EXPECT_LT(matched_, lines_ - lines_ / 20);
  EXPECT_GT(plain_matched_, matched_ / 20);
  // Text before a date is read quickly too, and lines are ruled out without the matcher.
  EXPECT_GT(quick_matched_, plain_matched_ + plain_matched_ / 10);
  EXPECT_GT(quick_unmatched_, 0U);
}

// Lines as statements extracted from PDFs hold them: text before the date, UPI handles and other
// characters no narration holds, two lines or two columns run together, dates in other digits.
// Whatever the quick reading decides must be the pattern's; each of these it must decide itself.
TEST_F(StatementLineMatcherTest, LinesWithTextAroundThem) {
  ASSERT_TRUE(reference_.ok() && matcher_.ok());
  const std::string_view decided[] = {
      "Txn 01/04/2024 UPI/SWIGGY DR:320.00 BAL:45,000.00",
      "1 01-04-2024 NEFT/RENT REF:UTR77 CR:5.00 BAL:5.00",
      "12/2024 then 03/04/2024 ATM WDL DR:1 BAL:2",
      "01/04/2024 UPI/ravi.k@okaxis/12 DR:100.00 BAL:900.00",
      "01/04/2024 NEFT/M S RAO & SONS CR:5 BAL:905",
      "01/04/2024 A@B DR:1 BAL:2 02/04/2024 C@D CR:1 BAL:3",
      "01/04/2024 NEFT/RENT REF:UTR77DR:5.00 BAL:5.00",
      "01/04/2024 ATM WDL REF:CHQ1CR:5 BAL:5",
      "01/04/2024 ATM WDL DR:1,000.00CR:0.00 BAL:2",
      "01/04/2024 X REF:TDRDR:1CR:2 BAL:3",
      "01/04/2024 NEFT/ACME REF:M\xC3\xBCller12 DR:5.00 BAL:5.00",
      "01/04/2024 X REF:\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCF\202DR:5 BAL:5",
      "Txn 01/04/2024 X REF:\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0\xC2\240CR:1 BAL:2",
      "\xE0\xA5\xA7\xE0\xA5\xA6/03/2024 CHQ DEP REF:UTR5 DR:2,49,797.66 BAL:4,78,93,29,373.63",
      "01-\xE0\xA5\xA6\xE0\xA5\xA9/\xE0\xA5\xA8\xE0\xA5\xA6\xE0\xA5\xA8\xE0\xA5\xAA X CR:1 BAL:2",
      "0\xE0\xA5\xAF/04/2024\xC2\xA0X DR:1 BAL:2",
      "01/04/2024 UPI/CAF\xC3\x89 DR:1 BAL:2",
      "01/04/2024 \xE0\xA4\xB0\xE0\xA4\xBF\xE0\xA4\xB2 REF:UTR1 DR:1 BAL:2 \xE2\x82\xB9",
      "Txn 01/04/2024 POS 5234 ZAR: DUBAI DR:1 BAL:2",
      "01/04/2024 POS 2024-25 X@Y/Z 1-2 12/1 ab/12/12/202x CR:1 BAL:2",
      "01/04/2024 X DR:1\xC2\240BAL:2",
      "Opening balance (brought forward) BAL:10.00",
      "Page 3 of 40",
  };
  for (const std::string_view line : decided) {
    expect_same_captures(line);
    std::array<PCRE2_SIZE, STATEMENT_MATCH_OFFSETS> offsets{};
    PlainLineAmounts amounts;
    EXPECT_NE(QuickReading::undecided, read_line_quickly(line, offsets, amounts))
        << testing::PrintToString(std::string(line));
  }
  // Left to the matcher, and still read right: text of other scripts before the date, a later
  // line run in after a broken one, a date in Arabic-Indic digits, a narration of other letters
  // after a date in Devanagari digits or before what may be another date, a reference of nothing
  // but the letters it would give back, a debit without an amount.
  const std::string_view undecided[] = {
      "\xE0\xA4\xAD\xE0\xA5\x81 02/04/2024 only text   BAL:1.00",  // a prefix of other script
      "01/04/2024 A@B DR:1 BAL:2 02/04/2024 CD CR:1 BAL:3",
      "\xD9\xA1\xD9\xA2/04/2024 UPI/X DR:1 BAL:2",
      "\xE0\xA5\xA6\xE0\xA5\xA7/04/2024 UPI/CAF\xC3\x89 DR:1 BAL:2",
      "01/04/2024 UPI/CAF\xC3\x89 \xE0\xA5\xA7\xE0\xA5\xA6/04/2024 X DR:1 BAL:2",
      "01/04/2024 UPI/CAF\xC3\x89 \xE0\xA5\xA7/04/2024 X DR:1 BAL:2",
      "01/04/2024 UPI/CAF\xC3\x89 02/04/2024 X@ DR:1 BAL:2",
      "01/04/2024 X REF:DR:1 BAL:3",
      "01/04/2024 X REF:T1DR:CR:2 BAL:3",
  };
  for (const std::string_view line : undecided) expect_same_captures(line);
  // Lines that are not plain are screen sixteen bytes at a time: the same lines after text of
  // every length put what matters at every place of a block.
  const std::string_view fillers[] = {"x", " ", "9", "@", "\xC3\xA9"};
  for (const std::string_view filler : fillers) {
    std::string prefix;
    for (std::size_t length = 0; length <= 18; ++length, prefix += filler) {
      for (const std::span<const std::string_view> lines :
           {std::span<const std::string_view>(decided),
            std::span<const std::string_view>(undecided)}) {
        for (const std::string_view line : lines) {
          expect_same_captures(prefix + std::string(line));
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Lines close to the plain shape, where the plain-line matcher must tell apart what it can take
// from what it must leave: runs of one, two or no white-space characters of either width, words
// that look like markers, parts missing, out of order or doubled, and odd characters.
TEST_F(StatementLineMatcherTest, NearlyPlainLines) {
  ASSERT_TRUE(reference_.ok() && matcher_.ok());
  LineGenerator generate(20261002, {" ", " ", " ", "\t", "\xC2\xA0", "\xE2\x80\x83"});
  const std::vector<std::string_view> dates = {"01/10/2026", "01-10-2026", "01/10-2026",
                                               "01/10/20266", "1/10/2026"};
  const std::vector<std::string_view> words = {"UPI/PAYTM", "a",  "DR", "CR", "REF",
                                               "BAL",       "x1", "_",  "#*", "-."};
  const std::vector<std::string_view> odd_words = {"DR:", "CR:", "REF:", "&", "BAL:1", "\xC3\xA9"};
  const std::vector<std::string_view> bodies = {
      "12", "1,000.5", "UTR9", "A_1", "0", "1.2.3", ",,", "12345678901234567", ".5,"};
  const std::vector<std::string_view> odd_bodies = {"", "x", ":", "5DR:1", "\xC3\xA9"};
  const std::vector<std::string_view> markers = {"REF:", "DR:", "CR:"};
  const auto body = [&] {
    return generate.chance(8) ? generate.pick(odd_bodies) : generate.pick(bodies);
  };
  for (int n = 0; n < 200000; ++n) {
    std::string line(generate.chance(8) ? generate.pick(dates) : "01/10/2026");
    line += generate.chance(8) ? generate.run(0, 3) : generate.run(1, 3);
    for (std::size_t count = 1 + generate.below(3); count > 0; --count) {
      line.append(generate.chance(10) ? generate.pick(odd_words) : generate.pick(words))
          .append(generate.chance(6) ? generate.run(0, 1) : generate.run(1, 3));
    }
    if (generate.chance(8)) {
      for (std::size_t parts = generate.below(4); parts > 0; --parts)
        line.append(generate.pick(markers)).append(body()).append(generate.run(0, 2));
    } else {
      for (const std::string_view marker : markers) {
        if (generate.chance(2))
          line.append(marker).append(body()).append(generate.chance(6) ? generate.run(0, 0)
                                                                       : generate.run(1, 2));
      }
    }
    if (!generate.chance(10)) line.append("BAL:").append(body());
    if (generate.chance(3)) line.append(generate.run(0, 2)).append(generate.pick(words));
    expect_same_captures(line);
    if (HasFailure()) return;
  }
  EXPECT_GT(matched_, lines_ / 10);
  EXPECT_GT(plain_matched_, matched_ / 2);
}

// Narrations long enough to be read sixteen bytes at a time: what ends the stretch of narration
// characters (a marker's ":", another character, a byte from 0x80 up) falls at every place of a
// block, and marker letters stand inside words and against the white space before them.
TEST_F(StatementLineMatcherTest, LongNarrations) {
  ASSERT_TRUE(reference_.ok() && matcher_.ok());
  LineGenerator generate(20261003, {" ", " ", " ", "\t", "\xC2\xA0"});
  const std::vector<std::string_view> words = {
      "NEFT", "HDFC0001234", "A/C", "TXN*77", "#4431", "x",    "_",       "-", ".",
      "DR",   "CR",          "REF", "BAL",    "XDR",   "BALX", "2024-25", "1"};
  const std::vector<std::string_view> odd = {"DR:", "CR:", "REF:",     "BAL:1", "&",
                                             ":",   "@",   "\xC3\xA9", "XDR:",  "\x01"};
  for (int n = 0; n < 50000; ++n) {
    std::string line = "01/10/2026";
    line += generate.run(1, 2);
    for (std::size_t count = 2 + generate.below(30); count > 0; --count) {
      line.append(generate.chance(40) ? generate.pick(odd) : generate.pick(words));
      if (!generate.chance(5)) line += generate.run(1, 2);
    }
    line += generate.run(0, 2);
    if (generate.chance(2)) line.append("REF:").append(generate.pick(words)).append(" ");
    if (generate.chance(2)) line.append(generate.chance(2) ? "DR:1,000.50 " : "CR:2 ");
    line.append(generate.chance(10) ? "BAL:" : " BAL:").append("3.25");
    expect_same_captures(line);
    if (HasFailure()) return;
  }
  EXPECT_GT(matched_, lines_ / 4);
  EXPECT_GT(plain_matched_, matched_ / 2);
}

// The amount rule as it reads: the leading run of digits, commas and points; commas deleted; two
// points or no digit give 0.0; otherwise the nearest double.
std::pair<std::size_t, double> plain_amount(std::string_view text) {
  std::size_t length = 0;
  std::string number;
  std::size_t points = 0;
  bool digit = false;
  for (; length < text.size(); ++length) {
    const char c = text[length];
    if (c == ',') continue;
    if (c != '.' && (c < '0' || c > '9')) break;
    points += c == '.' ? 1U : 0U;
    digit |= c != '.';
    number.push_back(c);
  }
  double value = 0.0;
  if (points <= 1 && digit) std::from_chars(number.data(), number.data() + number.size(), value);
  return {length, value};
}

// Runs of every length up to past sixteen bytes, so the run's end and the text's end fall at
// every place of a block; each text lies in a block of its own size, so a read past its end is
// caught under the address sanitiser.
TEST(QuickAmountTest, ReadsTheLeadingRunAsTheAmountRuleDoes) {
  const std::vector<std::string_view> pieces = {
      "0", "1", "5", "9", "00", ",", ".", "x", " ", ":", "\xC3\xA9", std::string_view("\0", 1)};
  std::mt19937_64 random(20261004);
  for (int n = 0; n < 100000; ++n) {
    std::string text;
    const std::size_t digits = random() % 20;
    for (std::size_t k = 0; k < digits; ++k) {
      text += random() % 4 == 0 ? pieces[random() % pieces.size()]
                                : std::string_view("0123456789").substr(random() % 10, 1);
    }
    const auto bytes = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), bytes.get());
    const std::string_view view(bytes.get(), text.size());
    const QuickAmount quick = read_quick_amount(view);
    const auto [length, value] = plain_amount(view);
    ASSERT_EQ(length, quick.length) << testing::PrintToString(text);
    const std::string_view run = view.substr(0, length);
    const auto digit_count = static_cast<std::size_t>(
        std::count_if(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; }));
    if (digit_count <= 15) {
      ASSERT_TRUE(quick.value) << testing::PrintToString(text);
    }
    if (quick.value) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(*quick.value))
          << testing::PrintToString(text);
    }
  }
}

// The library decodes the matcher serialised at build time; it must be what compiling it gives
// now, and a form that does not decode must still leave a compiled pattern.
TEST(SerializedStatementPatternTest, IsTheMatcherAsCompiledNow) {
  const CompiledCode compiled = compile_pattern(STATEMENT_LINE_MATCHER, Jit::skip);
  ASSERT_TRUE(compiled);
  const std::vector<std::uint8_t> built_in(SERIALIZED_STATEMENT_LINE_MATCHER.begin(),
                                           SERIALIZED_STATEMENT_LINE_MATCHER.end());
  EXPECT_EQ(serialize_code(compiled.get()), built_in);

  EXPECT_TRUE(
      CompiledPattern(STATEMENT_LINE_MATCHER, SERIALIZED_STATEMENT_LINE_MATCHER).compiled());
  std::vector<std::uint8_t> damaged = built_in;  // of another PCRE2, say: its magic differs
  damaged[0] ^= 0xFFU;
  EXPECT_TRUE(CompiledPattern(STATEMENT_LINE_MATCHER, damaged).compiled());
  EXPECT_TRUE(CompiledPattern(STATEMENT_LINE_MATCHER).compiled());
}

}  // namespace
}  // namespace data_etl_engine::ingest::detail
